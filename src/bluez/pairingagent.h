#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

namespace Bluez {

// What the agent needs to know about the pairings it answers for, and the one thing it has to
// tell. Bonding is the one that knows.
class PairingHost
{
public:
    // The bus name of the bluetoothd the pairings run on, the only caller the agent answers;
    // empty when none is there.
    virtual QString bluetoothdName() const = 0;
    // The device object of the pairing this program started, empty when none runs.
    virtual QString devicePairing() const = 0;
    // bluetoothd let the agent go: it is no longer registered.
    virtual void agentReleased() = 0;

protected:
    ~PairingHost() = default;
};

// org.bluez.Agent1 for our own pairings. The central's user confirms on the central; the
// user here already did by approving it, so the one device being paired is agreed to, and
// nothing else is.
class PairingAgent final : public QDBusVirtualObject
{
public:
    PairingAgent(const QDBusConnection &bus, PairingHost &host);
    ~PairingAgent() override;

    QString path() const { return m_path; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QDBusConnection m_bus;
    PairingHost &m_host;
    QString m_path;
    bool m_exported = false;
};

} // namespace Bluez
