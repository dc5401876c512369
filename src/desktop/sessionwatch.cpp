#include "desktop/sessionwatch.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcSession, "flipmote.session")

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString seatInterface = QStringLiteral("org.freedesktop.login1.Seat");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString propertiesChanged = QStringLiteral("PropertiesChanged");

// logind names a seat or a session as (id, object path); "/" is none.
QString pathOf(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(so)"))
        return {};
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    return path.path();
}

QDBusConnection bus(const QString &name)
{
    return QDBusConnection(name);
}

} // namespace

SessionWatch::SessionWatch(QObject *parent) : QObject(parent), m_connectionName(QStringLiteral("flipmote-logind"))
{
    const QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_connectionName);
    if (!connection.isConnected()) {
        qCInfo(lcSession) << "no system bus: the session counts as in front";
        return;
    }
    // logind may start after us, restart, or never come: each time we look afresh.
    m_watcher = new QDBusServiceWatcher(
        login1, connection, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        lose();
        find();
    });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &SessionWatch::lose);
    find();
}

SessionWatch::~SessionWatch()
{
    unsubscribe();
    delete m_watcher;
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void SessionWatch::find()
{
    const quint64 generation = ++m_generation;
    // The desktop names its session; a program started some other way is looked up by its
    // process, which a session's own processes belong to.
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    QDBusMessage call =
        id.isEmpty()
            ? QDBusMessage::createMethodCall(login1, managerPath, managerInterface, QStringLiteral("GetSessionByPID"))
                  << quint32(QCoreApplication::applicationPid())
            : QDBusMessage::createMethodCall(login1, managerPath, managerInterface, QStringLiteral("GetSession"))
                  << QString::fromUtf8(id);
    auto *pending = new QDBusPendingCallWatcher(bus(m_connectionName).asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            // No logind, or we run outside any session: nothing to follow, as on a system
            // without them.
            qCInfo(lcSession) << "no login session to follow:" << reply.error().name() << reply.error().message();
            return;
        }
        follow(reply.value());
    });
}

void SessionWatch::lose()
{
    ++m_generation;
    unsubscribe();
    m_session.clear();
    m_seat.clear();
    m_active = true;
    m_seatActive.clear();
    decide();
}

void SessionWatch::follow(const QDBusObjectPath &session)
{
    m_session = session.path();
    qCInfo(lcSession) << "following login session" << m_session;
    // Subscribed before reading, so no change falls between the read and the first signal.
    bus(m_connectionName)
        .connect(login1, m_session, propertiesInterface, propertiesChanged, this,
                 SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    readSession();
}

void SessionWatch::readSession()
{
    readAll(m_session, sessionInterface, &SessionWatch::takeSession);
}

void SessionWatch::readSeat()
{
    readAll(m_seat, seatInterface, &SessionWatch::takeSeat);
}

void SessionWatch::readAll(const QString &path, const QString &interface,
                           void (SessionWatch::*take)(const QVariantMap &))
{
    const quint64 generation = m_generation;
    QDBusMessage call = QDBusMessage::createMethodCall(login1, path, propertiesInterface, QStringLiteral("GetAll"))
                        << interface;
    auto *pending = new QDBusPendingCallWatcher(bus(m_connectionName).asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation, take](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *call;
        // An answer from before logind went away or came back is about objects that are gone.
        if (generation != m_generation || reply.isError())
            return;
        (this->*take)(reply.value());
    });
}

void SessionWatch::takeSession(const QVariantMap &properties)
{
    if (const auto active = properties.constFind(QStringLiteral("Active")); active != properties.constEnd())
        m_active = active->toBool();
    // A session keeps its seat for life: read once, on the first full read.
    if (const auto seat = properties.constFind(QStringLiteral("Seat"));
        seat != properties.constEnd() && m_seat.isEmpty()) {
        const QString path = pathOf(*seat);
        if (!path.isEmpty() && path != QLatin1String("/")) {
            m_seat = path;
            bus(m_connectionName)
                .connect(login1, m_seat, propertiesInterface, propertiesChanged, this,
                         SLOT(seatPropertiesChanged(QString, QVariantMap, QStringList)));
            readSeat();
        }
    }
    decide();
}

void SessionWatch::takeSeat(const QVariantMap &properties)
{
    if (const auto active = properties.constFind(QStringLiteral("ActiveSession")); active != properties.constEnd())
        m_seatActive = pathOf(*active);
    decide();
}

void SessionWatch::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                            const QStringList &invalidated)
{
    if (interface != sessionInterface)
        return;
    takeSession(changed);
    if (invalidated.contains(QStringLiteral("Active")))
        readSession();
}

void SessionWatch::seatPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                         const QStringList &invalidated)
{
    if (interface != seatInterface)
        return;
    takeSeat(changed);
    if (invalidated.contains(QStringLiteral("ActiveSession")))
        readSeat();
}

void SessionWatch::unsubscribe()
{
    QDBusConnection connection = bus(m_connectionName);
    if (!m_session.isEmpty())
        connection.disconnect(login1, m_session, propertiesInterface, propertiesChanged, this,
                              SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    if (!m_seat.isEmpty())
        connection.disconnect(login1, m_seat, propertiesInterface, propertiesChanged, this,
                              SLOT(seatPropertiesChanged(QString, QVariantMap, QStringList)));
}

void SessionWatch::decide()
{
    // Either word that another session is in front is enough; until the seat has been read,
    // the session's own word stands.
    const bool inFront =
        m_session.isEmpty() || (m_active && (m_seat.isEmpty() || m_seatActive.isEmpty() || m_seatActive == m_session));
    if (inFront == m_inFront)
        return;
    m_inFront = inFront;
    // Debug only: a seat switched to and fro would fill the output; the core logs settled states.
    qCDebug(lcSession) << (inFront ? "our session is in front" : "another session is in front");
    emit inFrontChanged(inFront);
}
