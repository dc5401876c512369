/*
 * Runs a private dbus-daemon from a generated configuration and, on it, a Python fake that tests
 * steer over D-Bus. PrivateSystemBus::start() launches the daemon and puts the address it prints
 * into the environment. A FakeBluez connects to its bus in the constructor, so the daemon has to
 * be up by then, and its start() launches the script. Requests to the fake go through control(),
 * which blocks for the reply. Calls made into the program give back an id, which waitForResult()
 * polls with result() while it keeps the event loop running.
 */
#include "fakes/fakebluez.h"

#include "fakes/pythonfake.h"

#include <QCoreApplication>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QtGlobal>

namespace {

const QString controlService = QStringLiteral("test.FakeBluez");

// QUuid's default text has braces around it; the control calls carry the bare form.
QString bluezUuid(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

// An error reply, an empty one and a first argument that is no number all end as 0, which
// waitForResult() reports at once as "not sent".
quint32 idOf(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    return reply.arguments().constFirst().toUInt();
}

} // namespace

PrivateSystemBus::~PrivateSystemBus()
{
    stop();
}

// Does nothing when the daemon is not running, so the destructor may follow an explicit stop().
// The folder stays, which keeps the socket path the same for the next start().
void PrivateSystemBus::stop()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        // After a kill this lets QProcess notice the exit, without which start() could not launch
        // the daemon again. If the daemon has already finished, it returns at once.
        m_daemon.waitForFinished(1000);
    }
}

QString PrivateSystemBus::socketPath() const
{
    return m_dir.filePath(QStringLiteral("system_bus_socket"));
}

// Every failure writes to error, so it must not be null. A call after stop() rewrites the same
// configuration file.
bool PrivateSystemBus::start(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // No includes: the machine's own system bus policy must not apply here.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>%2</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow user=\"*\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow receive_sender=\"*\"/>\n"
                              "  </policy>\n"
                              "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
                              "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
                              "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
                              "  <limit name=\"max_message_size\">1000000000</limit>\n"
                              "</busconfig>\n")
                   .arg(socketPath(), m_type == Type::system ? "system" : "session")
                   .toUtf8());
    // Closing flushes the buffered text; the daemon launched next must find the whole file.
    file.close();

    // Only the error output is passed on to the test's own. Standard output stays piped, because
    // the address is read from it.
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With --nofork the daemon remains the process m_daemon started, so stop() ends the right one.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000)) {
        *error = QStringLiteral("dbus-daemon: ") + m_daemon.errorString();
        return false;
    }
    // One budget for all the waits: output can arrive in pieces, and each further wait gets only
    // the time that is left.
    const QDeadlineTimer deadline(10000);
    while (!m_daemon.canReadLine() && !deadline.hasExpired())
        m_daemon.waitForReadyRead(int(deadline.remainingTime()));
    // Without its guid, as the machine's own system bus address is written: libdbus keeps the
    // address it read first and would refuse a restarted daemon with a new guid.
    m_address =
        QString::fromUtf8(m_daemon.readLine()).trimmed().remove(QRegularExpression(QStringLiteral(",guid=[0-9a-f]*")));
    // By now "unix:path=/tmp/t/system_bus_socket,guid=1f" has become
    // "unix:path=/tmp/t/system_bus_socket".
    if (m_address.isEmpty()) {
        *error = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    qputenv(m_type == Type::system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

FakeBluez::FakeBluez(const QString &busAddress)
    : m_busAddress(busAddress), m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-bluez-control")))
{}

FakeBluez::~FakeBluez()
{
    // The next fake may meet a bus daemon restarted meanwhile: no connection is kept across.
    QDBusConnection::disconnectFromBus(m_bus.name());
    stopPythonFake(m_process);
}

bool FakeBluez::start(QString *error)
{
    return startPythonFake(m_process, QStringLiteral(FLIPMOTE_FAKE_BLUEZ), m_busAddress, error);
}

// The service name doubles as the interface name. After 5 seconds without an answer QtDBus makes
// up an error reply, so callers have to check the type before they use the arguments.
QDBusMessage FakeBluez::control(const QString &method, const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(controlService, QStringLiteral("/"), controlService, method);
    message.setArguments(args);
    // The fake never waits for the program, so a blocking call here cannot deadlock it.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("fake bluez %s: %s %s", qPrintable(method), qPrintable(reply.errorName()),
                 qPrintable(reply.errorMessage()));
    return reply;
}

// An empty path means that the fake added no device or did not answer.
QDBusObjectPath FakeBluez::addDevice(const QString &address, const QString &addressType)
{
    const QDBusMessage reply = control(QStringLiteral("AddDevice"), {address, addressType});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst());
}

// fromValue() keeps the D-Bus types: the device goes out as an object path rather than a string,
// the value as an array of bytes.
quint32 FakeBluez::write(const QDBusObjectPath &device, const QByteArray &value, const QUuid &characteristic)
{
    return idOf(control(QStringLiteral("Write"),
                        {bluezUuid(characteristic), QVariant::fromValue(device), QVariant::fromValue(value)}));
}

// All writes travel in one control call, so no round trip separates them. Bytes 01 ff for device
// /d become [["/d",[1,255]]]; the cast to quint8 matters where char is signed, as ff would
// otherwise be written as -1.
QList<quint32> FakeBluez::writeMany(const QList<std::pair<QDBusObjectPath, QByteArray>> &writes,
                                    const QUuid &characteristic)
{
    QJsonArray list;
    for (const auto &[device, value] : writes) {
        QJsonArray bytes;
        for (const char c : value)
            bytes.append(int(quint8(c)));
        list.append(QJsonArray{device.path(), bytes});
    }
    const QDBusMessage reply = control(QStringLiteral("WriteMany"),
                                       {bluezUuid(characteristic), QString::fromUtf8(QJsonDocument(list).toJson())});
    // Stays empty when the call fails, so compare its size with that of writes before pairing them
    // up.
    QList<quint32> ids;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        ids = qdbus_cast<QList<quint32>>(reply.arguments().constFirst());
    return ids;
}

// The variant holds a quint16, so the offset is sent as an unsigned 16-bit number; a plain int
// would go out as a signed 32-bit one.
quint32 FakeBluez::read(const QDBusObjectPath &device, quint16 offset, const QUuid &characteristic)
{
    return idOf(control(QStringLiteral("Read"),
                        {bluezUuid(characteristic), QVariant::fromValue(device), QVariant::fromValue(offset)}));
}

quint32 FakeBluez::call(const QString &path, const QString &interface, const QString &method, const QString &signature,
                        const QString &jsonArguments, bool foreign)
{
    return idOf(control(QStringLiteral("Call"), {path, interface, method, signature, jsonArguments, foreign}));
}

// A failed control call gives an empty object too, which waitForResult() cannot tell from a call
// still unanswered: it polls on until its deadline.
QJsonObject FakeBluez::result(quint32 id)
{
    const QDBusMessage reply = control(QStringLiteral("Result"), {id});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return QJsonDocument::fromJson(reply.arguments().constFirst().toString().toUtf8()).object();
}

// Asks for the result before it looks at the deadline, so even a timeout of 0 fetches once. When
// time runs out the returned object is empty.
QJsonObject FakeBluez::waitForResult(quint32 id, int timeoutMs)
{
    if (id == 0)
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("not sent")}};
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QJsonObject r = result(id);
        if (!r.isEmpty() || deadline.hasExpired())
            return r;
        // result() blocks without running the event loop, so the program gets to answer here. The
        // short sleep keeps the loop from spinning when no events are queued.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

QJsonObject FakeBluez::registrations()
{
    const QDBusMessage reply = control(QStringLiteral("Registrations"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return QJsonDocument::fromJson(reply.arguments().constFirst().toString().toUtf8()).object();
}
