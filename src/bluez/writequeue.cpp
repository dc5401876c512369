#include "bluez/writequeue.h"

#include "bluez/centralidentity.h"

#include <QDBusArgument>
#include <QDBusObjectPath>

namespace Bluez {

WriteQueue::WriteQueue(const QDBusConnection &bus, CentralIdentity &identity, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_identity(identity)
{
    connect(&identity, &CentralIdentity::resolved, this, &WriteQueue::onResolved);
}

WriteQueue::~WriteQueue()
{
    for (const PendingWrite &write : m_waiting)
        answer(write.message);
    for (const QDBusMessage &message : std::as_const(m_unanswered))
        answer(message);
}

void WriteQueue::accept(const QDBusMessage &message)
{
    message.setDelayedReply(true);
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(1));
    const QVariant device = options.value(QStringLiteral("device"));
    if (device.metaType() != QMetaType::fromType<QDBusObjectPath>()) {
        // Nobody to hold it against: answered as every write is, and never carried out.
        answer(message);
        return;
    }
    PendingWrite write{message.arguments().at(0).toByteArray(), qvariant_cast<QDBusObjectPath>(device).path(), message};
    if (m_waiting.empty()) {
        if (const std::optional<QUuid> central = m_identity.find(write.device)) {
            deliver(write, *central);
            return;
        }
    }
    // Behind an unresolved writer every later write waits, so commands keep their order.
    m_waiting.push_back(std::move(write));
    drain();
}

void WriteQueue::onResolved(const QString &device, bool identified)
{
    if (!identified) {
        std::erase_if(m_waiting, [this, &device](const PendingWrite &write) {
            if (write.device != device)
                return false;
            answer(write.message);
            return true;
        });
    }
    drain();
}

void WriteQueue::drain()
{
    while (!m_waiting.empty()) {
        const std::optional<QUuid> central = m_identity.find(m_waiting.front().device);
        if (!central) {
            m_identity.resolve(m_waiting.front().device);
            return;
        }
        const PendingWrite write = std::move(m_waiting.front());
        m_waiting.pop_front();
        deliver(write, *central);
    }
}

void WriteQueue::dropWaiting()
{
    for (const PendingWrite &write : m_waiting)
        answer(write.message);
    m_waiting.clear();
}

void WriteQueue::deliver(const PendingWrite &write, const QUuid &central)
{
    const quint64 token = m_nextToken++;
    m_unanswered.insert(token, write.message);
    emit received(Bt::AttRequest{write.value, Bt::Central{central}, token});
}

void WriteQueue::respond(quint64 token, Bt::AttResult result)
{
    const auto it = m_unanswered.find(token);
    if (it == m_unanswered.end())
        return;
    const QDBusMessage message = it.value();
    m_unanswered.erase(it);
    if (result == Bt::AttResult::success)
        answer(message);
    else
        m_bus.send(message.createErrorReply(QStringLiteral("org.bluez.Error.Failed"),
                                            QStringLiteral("ATT error %1").arg(int(result))));
}

void WriteQueue::answer(const QDBusMessage &message)
{
    m_bus.send(message.createReply());
}

} // namespace Bluez
