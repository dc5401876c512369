#include "desktop/questionnotice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace Desktop {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// No call to the server may hold anything up for long: it belongs to the session, not to us.
constexpr int callTimeoutMs = 5000;

QString key(const char *what, quint64 generation)
{
    return QStringLiteral("%1:%2").arg(QLatin1String(what)).arg(generation);
}

} // namespace

QuestionNotice::QuestionNotice(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

QuestionNotice::~QuestionNotice()
{
    if (m_liveId)
        close(*m_liveId);
}

void QuestionNotice::show(const Texts &texts)
{
    ++m_generation;
    m_texts = texts;
    send();
}

void QuestionNotice::withdraw()
{
    ++m_generation;
    m_texts.reset();
    if (m_asking)
        return; // the answer in flight is closed when it comes
    if (m_liveId)
        close(*m_liveId);
    m_liveId.reset();
}

void QuestionNotice::close(uint id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call, callTimeoutMs);
}

void QuestionNotice::send()
{
    if (!m_bus.isConnected() || !m_texts)
        return;
    // One call at a time, so that a question replaced while the server answers still ends as
    // one notification: the newest texts go out when the answer is in.
    if (m_asking)
        return;
    m_asking = true;
    const quint64 generation = m_generation;
    QDBusMessage capabilities =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto *first = new QDBusPendingCallWatcher(m_bus.asyncCall(capabilities, callTimeoutMs), this);
    connect(first, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> caps = *w;
        const QStringList offered = caps.isError() ? QStringList() : caps.value();
        if (!m_texts || generation != m_generation) {
            m_asking = false;
            if (m_texts)
                send();
            else if (m_liveId) {
                close(*m_liveId);
                m_liveId.reset();
            }
            return;
        }
        const Texts &t = *m_texts;
        const bool actions = offered.contains(QStringLiteral("actions"));
        QString body = t.body;
        if (!actions && !t.noActionsHint.isEmpty())
            body += QLatin1Char('\n') + t.noActionsHint;
        // A server that reads markup would take a device's name for it.
        if (offered.contains(QStringLiteral("body-markup")))
            body = body.toHtmlEscaped();
        QStringList list;
        if (actions) {
            // No action allows by itself: the notification's own click only opens the question.
            list << QStringLiteral("default") << t.open << key("allow", generation) << t.allow
                 << key("deny", generation) << t.deny;
        }
        const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(quint8(1))},
                                {QStringLiteral("desktop-entry"), QStringLiteral("flipmote")},
                                {QStringLiteral("category"), QStringLiteral("device")}};
        QDBusMessage notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
        notify << t.appName << m_liveId.value_or(0u) << QStringLiteral("flipmote") << t.summary << body << list << hints
               << qint32(0);
        auto *second = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, callTimeoutMs), this);
        connect(second, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            m_asking = false;
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError() || reply.value() == 0) {
                // Nothing on the server; the tray and the panel still show the question.
                m_liveId.reset();
                m_liveGeneration = 0;
            } else {
                m_liveId = reply.value();
                m_liveGeneration = generation;
            }
            if (!m_texts) {
                if (m_liveId)
                    close(*m_liveId);
                m_liveId.reset();
            } else if (generation != m_generation) {
                send();
            }
        });
    });
}

void QuestionNotice::actionInvoked(uint id, const QString &actionKey)
{
    // Only the notification on the server now, showing the question asked now.
    if (!m_liveId || id != *m_liveId || !m_texts || m_asking || m_liveGeneration != m_generation)
        return;
    if (actionKey == key("allow", m_generation))
        emit allowChosen();
    else if (actionKey == key("deny", m_generation))
        emit denyChosen();
    else if (actionKey == QLatin1String("default"))
        emit openChosen();
}

void QuestionNotice::notificationClosed(uint id, uint)
{
    // Dismissed or expired: the question still waits in the tray and the panel.
    if (m_liveId && id == *m_liveId && !m_asking)
        m_liveId.reset();
}

} // namespace Desktop
