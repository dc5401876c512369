#pragma once

#include "bluez/adapterwatch.h"
#include "bluez/pairingagent.h"
#include "link/centralid.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

namespace Diag {
class Log;
}

namespace Bluez {

class CentralIdentity;

// Bonds with approved centrals that hide behind resolvable private addresses, so that the
// kernel resolves their later addresses to one identity, and drops the bond when the user
// forgets them. One pairing at a time.
//
// Our agent is registered with bluetoothd only while one of our pairings runs. A registered
// agent becomes the default one when the desktop has none, and would then be asked about
// every pairing anyone in radio range starts, on every adapter; answering those is not ours
// to do, and without any agent the adapter is not even bondable for strangers.
class Bonding final : public QObject, private PairingHost
{
    Q_OBJECT

public:
    // The identity finds the device an identifier names; it outlives the bonding.
    Bonding(const QDBusConnection &bus, const AdapterWatch &watch, const CentralIdentity &identity, Diag::Log &log,
            QObject *parent = nullptr);
    ~Bonding() override;

    // Pairs with the central when it is connected from a resolvable private address and not
    // bonded yet; anything else is left as it is.
    void secure(const CentralId &central);
    // Removes the central's bond from bluetoothd, when there is one.
    void forget(const CentralId &central);

    QString agentPath() const;

    // A random address whose two top bits are 01: one the remote's identity key resolves.
    static bool isResolvablePrivate(const AdapterWatch::Device &device);

    // Approvals come from the user, one dialog at a time, yet a patient stranger can earn a
    // few: those waiting behind the pairing under way are capped.
    static constexpr int maxWaiting = 4;
    // The central's user answers its own prompt, and SMP gives up after 30 s: bluetoothd
    // answers within that unless it is stuck.
    static constexpr int pairTimeoutMs = 45000;

signals:
    void identifierChanged(const CentralId &previous, const CentralId &current);

private:
    // What our agent asks while it answers bluetoothd.
    QString bluetoothdName() const override;
    QString devicePairing() const override;
    void agentReleased() override;

    bool needsBond(const QString &device) const;
    QString label(const QString &device) const;
    void pair(const QString &device);
    void sendPair(const QString &device);
    void paired(const QString &device, const QDBusMessage &reply);
    void next();
    void unregisterAgent();
    void reset();
    void onAddressChanged(const QString &device, const QString &previousAddress);
    // A line in the diagnostic log, marked as the bonding's.
    void diag(const QString &text) const;

    QDBusConnection m_bus;
    const AdapterWatch &m_watch;
    const CentralIdentity &m_identity;
    Diag::Log &m_log;
    std::unique_ptr<PairingAgent> m_agent;
    bool m_agentRegistered = false;
    QString m_pairing; // the device object being paired, empty when none
    // The label it was asked under: its address, and so its label, changes when it bonds.
    QString m_pairingLabel;
    std::deque<QString> m_waiting;
};

} // namespace Bluez
