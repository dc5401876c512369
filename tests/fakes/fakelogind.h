#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QVariantList>

// tests/fakes/fake_logind.py running on the private system bus: seat0 with the program's
// session "2" and another user's session "5", and a client for its control interface.
class FakeLogind
{
public:
    explicit FakeLogind(const QString &busAddress);
    FakeLogind(const FakeLogind &) = delete;
    FakeLogind &operator=(const FakeLogind &) = delete;
    ~FakeLogind();

    bool start(QString *error);
    // One control call, blocking up to timeoutMs; an error reply is returned as such.
    QDBusMessage control(const QString &method, const QVariantList &args = {}, int timeoutMs = 5000);
    // The seat switches to this session.
    void switchTo(const QString &session) { control(QStringLiteral("Switch"), {session}); }

private:
    QDBusConnection m_bus;
    QProcess m_process;
    QString m_busAddress;
};
