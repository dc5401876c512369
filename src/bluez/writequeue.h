#pragma once

#include "bluez/gattexport.h"
#include "peripheral/peripheralmanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>

#include <deque>

namespace Bluez {

class CentralIdentity;

// Remote writes on their way to the delegate and back. A write whose writer is known goes on
// at once and is answered when the delegate responds; one whose writer must first be looked up
// is answered at once (the answer is success whatever happens) and waits, behind the earlier
// writes of the same device only, so no device ever waits for another's identity.
class WriteQueue final : public QObject
{
    Q_OBJECT

public:
    WriteQueue(const QDBusConnection &bus, CentralIdentity &identity, QObject *parent = nullptr);
    // bluetoothd would otherwise wait out its timeout on every write we still hold.
    ~WriteQueue() override;

    void accept(const IncomingWrite &write);
    void respond(quint64 token, Bt::AttResult result);
    // Drops, without carrying out, every write whose writer is not known yet.
    void dropWaiting();

    // Strangers choose how many devices and writes they make; what waits for a look-up is capped.
    static constexpr int maxWaitingDevices = 64;
    static constexpr int maxWaitingPerDevice = 16;

signals:
    void received(const Bt::AttRequest &request);

private:
    void onResolved(const QString &device, bool identified);
    struct Waiting {
        QByteArray value;
        QUuid characteristic;
    };
    void deliver(const Waiting &write, const Bt::Central &central, const QDBusMessage &message);
    void answer(const QDBusMessage &message);

    QDBusConnection m_bus;
    CentralIdentity &m_identity;
    QHash<QString, std::deque<Waiting>> m_waiting; // device object path → writes, oldest first
    QHash<quint64, QDBusMessage> m_unanswered;
    quint64 m_nextToken = 1;
    bool m_overflowReported = false;
};

} // namespace Bluez
