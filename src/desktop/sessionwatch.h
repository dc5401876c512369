#pragma once

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusServiceWatcher;

// Whether the login session this process runs in is the one in front of its seat, as logind
// says on the system bus (DBUS_SYSTEM_BUS_ADDRESS honoured): the session's Active property and
// its seat's ActiveSession, followed as they change. With several users on one seat the others
// take turns in front; a locked screen leaves the session in front. Without logind, or with a
// process outside any session, it is always in front. Main thread only.
class SessionWatch final : public QObject
{
    Q_OBJECT

public:
    explicit SessionWatch(QObject *parent = nullptr);
    ~SessionWatch() override;

    bool inFront() const { return m_inFront; }

signals:
    void inFrontChanged(bool inFront);

private slots:
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void seatPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void find();
    void lose();
    void follow(const QDBusObjectPath &session);
    void readSession();
    void readSeat();
    void readAll(const QString &path, const QString &interface, void (SessionWatch::*take)(const QVariantMap &));
    void takeSession(const QVariantMap &properties);
    void takeSeat(const QVariantMap &properties);
    void unsubscribe();
    void decide();

    QString m_connectionName;
    QDBusServiceWatcher *m_watcher = nullptr;
    // Answers that come after logind left or came back are about sessions we no longer follow.
    quint64 m_generation = 0;
    QString m_session; // our session's object path; empty: none known
    QString m_seat;    // its seat's object path; empty: a session without a seat
    bool m_active = true;
    QString m_seatActive; // the seat's active session's path; empty: not read yet
    bool m_inFront = true;
};
