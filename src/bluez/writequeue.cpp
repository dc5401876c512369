#include "bluez/writequeue.h"

#include "bluez/bluezbus.h"
#include "bluez/centralidentity.h"

namespace Bluez {

WriteQueue::WriteQueue(const QDBusConnection &bus, CentralIdentity &identity, Handler handler, QObject *parent)
    : QObject(parent), m_bus(bus), m_identity(identity), m_handler(std::move(handler))
{
    connect(&identity, &CentralIdentity::resolved, this, &WriteQueue::onResolved);
}

void WriteQueue::accept(const IncomingWrite &write)
{
    if (write.device.isEmpty()) {
        // Nobody to hold it against: answered as every write is, and never carried out.
        reply(write.message, Bt::AttResult::success);
        return;
    }
    const auto waiting = m_waiting.find(write.device);
    if (waiting == m_waiting.end()) {
        if (const std::optional<Bt::Central> central = m_identity.find(write.device)) {
            reply(write.message, m_handler(write.device, Bt::AttRequest{write.value, *central, write.characteristic}));
            return;
        }
    }

    // Held replies count against bluetoothd's limit on the bus; a look-up must not use it up.
    reply(write.message, Bt::AttResult::success);
    if (waiting != m_waiting.end()) {
        // Commands keep their order behind this device's unresolved first write.
        if (waiting->size() >= maxWaitingPerDevice)
            waiting->pop_front();
        waiting->push_back({write.value, write.characteristic});
        return;
    }
    if (m_waiting.size() >= maxWaitingDevices) {
        if (!m_overflowReported)
            qCWarning(lcBluez) << "too many unknown writers at once; dropping writes from" << write.device;
        m_overflowReported = true;
        return;
    }
    m_waiting.insert(write.device, std::deque<Waiting>{{write.value, write.characteristic}});
    m_identity.resolve(write.device);
}

void WriteQueue::onResolved(const QString &device, bool identified)
{
    const auto it = m_waiting.find(device);
    if (it == m_waiting.end())
        return;
    const std::deque<Waiting> values = std::move(it.value());
    m_waiting.erase(it);
    if (m_waiting.isEmpty())
        m_overflowReported = false;
    const std::optional<Bt::Central> central = identified ? m_identity.find(device) : std::nullopt;
    if (!central)
        return;
    // Answered when they came: what the core makes of them now reaches nobody.
    for (const Waiting &value : values)
        (void)m_handler(device, Bt::AttRequest{value.value, *central, value.characteristic});
}

void WriteQueue::dropWaiting()
{
    m_waiting.clear();
    m_overflowReported = false;
}

void WriteQueue::reply(const QDBusMessage &message, Bt::AttResult result)
{
    switch (result) {
    case Bt::AttResult::success:
        m_bus.send(message.createReply());
        return;
    case Bt::AttResult::invalidAttributeValueLength:
        // The one value error bluetoothd passes on as its own ATT code.
        m_bus.send(message.createErrorReply(QStringLiteral("org.bluez.Error.InvalidValueLength"),
                                            QStringLiteral("ATT error %1").arg(int(result))));
        return;
    case Bt::AttResult::valueNotAllowed:
        // bluetoothd has no name for this code; Failed still reaches the remote as an error.
        break;
    }
    m_bus.send(message.createErrorReply(QStringLiteral("org.bluez.Error.Failed"),
                                        QStringLiteral("ATT error %1").arg(int(result))));
}

} // namespace Bluez
