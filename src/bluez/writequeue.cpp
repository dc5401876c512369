#include "bluez/writequeue.h"

#include "bluez/bluezbus.h"
#include "bluez/centralidentity.h"

namespace Bluez {

WriteQueue::WriteQueue(const QDBusConnection &bus, CentralIdentity &identity, QObject *parent)
    : QObject(parent), m_bus(bus), m_identity(identity)
{
    connect(&identity, &CentralIdentity::resolved, this, &WriteQueue::onResolved);
}

WriteQueue::~WriteQueue()
{
    for (const QDBusMessage &message : std::as_const(m_unanswered))
        answer(message);
}

void WriteQueue::accept(const IncomingWrite &write)
{
    if (write.device.isEmpty()) {
        // Nobody to hold it against: answered as every write is, and never carried out.
        answer(write.message);
        return;
    }
    const auto waiting = m_waiting.find(write.device);
    if (waiting == m_waiting.end()) {
        if (const std::optional<Bt::Central> central = m_identity.find(write.device)) {
            deliver({write.value, write.characteristic}, *central, write.message);
            return;
        }
    }

    // Held replies count against bluetoothd's limit on the bus; a look-up must not use it up.
    answer(write.message);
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
    for (const Waiting &value : values)
        deliver(value, *central, {});
}

void WriteQueue::dropWaiting()
{
    m_waiting.clear();
    m_overflowReported = false;
}

void WriteQueue::deliver(const Waiting &write, const Bt::Central &central, const QDBusMessage &message)
{
    const quint64 token = m_nextToken++;
    // A write answered while it waited has nothing left to answer.
    if (message.type() == QDBusMessage::MethodCallMessage)
        m_unanswered.insert(token, message);
    emit received(Bt::AttRequest{write.value, central, token, write.characteristic});
}

void WriteQueue::respond(quint64 token, Bt::AttResult result)
{
    const auto it = m_unanswered.find(token);
    if (it == m_unanswered.end())
        return;
    const QDBusMessage message = it.value();
    m_unanswered.erase(it);
    switch (result) {
    case Bt::AttResult::success:
        answer(message);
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

void WriteQueue::answer(const QDBusMessage &message)
{
    m_bus.send(message.createReply());
}

} // namespace Bluez
