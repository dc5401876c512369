#pragma once

#include "bluez/gattexport.h"
#include "peripheral/peripheralmanager.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <deque>
#include <functional>

namespace Bluez {

class CentralIdentity;

// Remote writes on their way to the core. A write whose writer is known is handed over at once
// and answered with what the handler returns; one whose writer must first be looked up is
// answered at once (with success, whatever happens next) and waits, behind the earlier writes of
// the same device only, so no device ever waits for another's identity.
class WriteQueue final : public QObject
{
    Q_OBJECT

public:
    // Takes a write from the device object as the central it was identified as; returns the
    // remote's answer.
    using Handler = std::function<Bt::AttResult(const QString &device, const Bt::AttRequest &request)>;

    WriteQueue(const QDBusConnection &bus, CentralIdentity &identity, Handler handler, QObject *parent = nullptr);

    void accept(const IncomingWrite &write);
    // Drops, without carrying out, every write whose writer is not known yet.
    void dropWaiting();

    // Strangers choose how many devices and writes they make; what waits for a look-up is capped.
    static constexpr int maxWaitingDevices = 64;
    static constexpr int maxWaitingPerDevice = 16;

private:
    void onResolved(const QString &device, bool identified);
    struct Waiting {
        QByteArray value;
        QUuid characteristic;
    };
    void reply(const QDBusMessage &message, Bt::AttResult result);

    QDBusConnection m_bus;
    CentralIdentity &m_identity;
    Handler m_handler;
    QHash<QString, std::deque<Waiting>> m_waiting; // device object path → writes, oldest first
    bool m_overflowReported = false;
};

} // namespace Bluez
