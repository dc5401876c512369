/*
 * Claims a session bus name for this process or, when it is taken, asks the owner to show its
 * panel. claim() exports the object, requests the name, checks the owner's user id and then calls
 * ShowPanel, starting over when the owner vanishes between two steps. It blocks the calling
 * thread, and all its bus calls share one deadline.
 */
#include "app/singleinstance.h"

#include <QDBusMessage>
#include <QDeadlineTimer>

#include <algorithm>

#include <unistd.h>

namespace {

// The bus's own answers to RequestName (D-Bus specification, "Message Bus Messages").
constexpr uint doNotQueue = 0x4;
constexpr uint primaryOwner = 1;
constexpr uint alreadyOwner = 4;

// Both errors mean that the process asked has left the bus, so the name may be free and claim()
// tries again instead of giving up.
const QString noOwner = QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
const QString unknownService = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");

int remainingMs(const QDeadlineTimer &deadline)
{
    // Never 0 or less, which would mean "the library's default" of 25 s.
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

SingleInstance::~SingleInstance()
{
    // m_exported is already false when claim() gave up and took the object down itself.
    if (m_exported)
        m_bus.unregisterObject(QLatin1String(objectPath));
}

QDBusMessage SingleInstance::busCall(const QString &method, const QVariantList &arguments, int timeoutMs) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    // A failed call or a timeout comes back as an error message, so callers test type() before
    // reading arguments.
    return m_bus.call(call, QDBus::Block, timeoutMs);
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_bus.isConnected()) {
        m_detail = m_bus.lastError().message();
        return Claim::unguarded;
    }
    const QString service = QLatin1String(serviceName);
    const QString path = QLatin1String(objectPath);
    // Answering before the name is ours: a start that finds the name owned finds someone to ask.
    m_exported = m_bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots);
    if (!m_exported) {
        m_detail = m_bus.lastError().message();
        return Claim::unguarded;
    }
    // One budget for the whole claim: if RequestName takes 300 of the 1000 ms, about 700 are left
    // for the calls after it.
    const QDeadlineTimer deadline(answerTimeoutMs);
    // Stays silent when the deadline runs out between rounds or ShowPanel fails for a reason other
    // than a vanished owner.
    Claim outcome = Claim::silent;
    // Round again only when the owner went away meanwhile; the deadline ends it in any case.
    while (!deadline.hasExpired()) {
        const QDBusMessage requested =
            busCall(QStringLiteral("RequestName"), {service, doNotQueue}, remainingMs(deadline));
        if (requested.type() != QDBusMessage::ReplyMessage) {
            m_detail = requested.errorMessage();
            outcome = Claim::unguarded;
            break;
        }
        const uint answer = requested.arguments().value(0).toUInt();
        if (answer == primaryOwner || answer == alreadyOwner)
            return Claim::first;

        // Asked by its unique name, so the process whose user was checked is the one asked.
        const QDBusMessage owner = busCall(QStringLiteral("GetNameOwner"), {service}, remainingMs(deadline));
        if (owner.type() != QDBusMessage::ReplyMessage)
            continue;
        const QString unique = owner.arguments().value(0).toString();
        const QDBusMessage user = busCall(QStringLiteral("GetConnectionUnixUser"), {unique}, remainingMs(deadline));
        // This test must come before the next one, which treats every other failure to learn the
        // user id as foreign, just like a different id.
        if (user.type() != QDBusMessage::ReplyMessage && user.errorName() == noOwner)
            continue;
        if (user.type() != QDBusMessage::ReplyMessage || user.arguments().value(0).toUInt() != ::geteuid()) {
            m_detail = user.type() == QDBusMessage::ReplyMessage
                           ? QStringLiteral("uid %1").arg(user.arguments().value(0).toUInt())
                           : user.errorMessage();
            outcome = Claim::foreign;
            break;
        }
        const QDBusMessage shown = m_bus.call(
            QDBusMessage::createMethodCall(unique, path, QLatin1String(serviceName), QStringLiteral("ShowPanel")),
            QDBus::Block, remainingMs(deadline));
        if (shown.type() == QDBusMessage::ReplyMessage)
            return Claim::handedOver;
        if (shown.errorName() == unknownService || shown.errorName() == noOwner)
            continue;
        // A timeout ends up here too: the owner exists and runs as the same user but did not
        // answer, so another round is not tried.
        m_detail = shown.errorMessage();
        break;
    }
    // Reached only without the name and without a handover. A first claim returns earlier and
    // keeps the object exported, since later starts call it.
    m_bus.unregisterObject(path);
    m_exported = false;
    return outcome;
}
