#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

// A dbus-daemon of type "system" (or "session") on a socket in a temporary folder, allowing
// everything and any user. start() points DBUS_SYSTEM_BUS_ADDRESS (DBUS_SESSION_BUS_ADDRESS) at
// it, so it must run before anything in the process touches that bus: QtDBus keeps its first
// connection to each for good.
class PrivateSystemBus
{
public:
    enum class Type { system, session };
    explicit PrivateSystemBus(Type type = Type::system) : m_type(type) {}
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;
    ~PrivateSystemBus();

    bool start(QString *error);
    // The daemon goes away as on a system bus restart; start() brings it back at the same address.
    void stop();
    QString address() const { return m_address; }
    // Where the daemon listens once started: known before, so a program can be pointed at a
    // bus that is not there yet.
    QString socketPath() const;

private:
    const Type m_type;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// tests/fakes/fake_bluez.py running on the private bus, and a client for its control interface.
// Control calls return at once; what the program answered is fetched with result().
class FakeBluez
{
public:
    explicit FakeBluez(const QString &busAddress);
    FakeBluez(const FakeBluez &) = delete;
    FakeBluez &operator=(const FakeBluez &) = delete;
    ~FakeBluez();

    bool start(QString *error);

    // One control call; an error reply is returned as such.
    QDBusMessage control(const QString &method, const QVariantList &args = {});

    QDBusObjectPath addDevice(const QString &address, const QString &addressType = QStringLiteral("public"));
    // Call ids, 0 when the fake refused to make the call.
    quint32 write(const QDBusObjectPath &device, const QByteArray &value, const QUuid &characteristic);
    QList<quint32> writeMany(const QList<std::pair<QDBusObjectPath, QByteArray>> &writes, const QUuid &characteristic);
    quint32 read(const QDBusObjectPath &device, quint16 offset, const QUuid &characteristic);
    // Any call into the program; arguments as JSON, {"$o": path} for an object path.
    quint32 call(const QString &path, const QString &interface, const QString &method, const QString &signature,
                 const QString &jsonArguments, bool foreign);

    // {"ok": true, "reply": [...]} or {"ok": false, "error": name, "message": text}, both with
    // "sent_ns" and "answered_ns" (CLOCK_MONOTONIC, as std::chrono::steady_clock); empty while
    // the call is unanswered.
    QJsonObject result(quint32 id);
    // Keeps the event loop running (the program under test lives in it) until there is a result.
    QJsonObject waitForResult(quint32 id, int timeoutMs = 5000);
    // {"apps": [...], "ads": [...], "pending": n, "calls": {...}}
    QJsonObject registrations();

private:
    QString m_busAddress;
    QDBusConnection m_bus;
    QProcess m_process;
};
