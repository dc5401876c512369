// How fast a remote's write gets from bluetoothd to the Broadcaster's commandReceived.
//
// Run:
//   cmake --build build-bluez --target bench_bluezwrite && ./build-bluez/bench/bench_bluezwrite [writes]
//
// It starts a private dbus-daemon, runs the program's side (Broadcaster + BlueZ back end) in
// this process, and re-runs itself as "bluetoothd": a small QtDBus client that owns org.bluez,
// accepts the registration and then writes as bluetoothd does. A Python stand-in would measure
// itself rather than us. Printed: the time from the WriteValue call to commandReceived being entered
// (one write at a time, median and p99), back-to-back writes per second with every write
// answered, and the same one-at-a-time figure again while 100 unknown writers are in flight
// (their identity look-ups left unanswered). Both clocks are CLOCK_MONOTONIC, so the two
// processes compare.
#include "bluez/bluezperipheral.h"
#include "fakes/fakebluez.h"
#include "fakes/fakeperipheral.h"
#include "fakes/recordinglog.h"
#include "link/remotelink.h"
#include "peripheral/broadcaster.h"
#include "peripheral/settingstruststore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

const QString adapterPath = QStringLiteral("/org/bluez/hci0");
const QString devicePath = QStringLiteral("/org/bluez/hci0/dev_7A_10_3C_55_9E_01");
const QString strangerPrefix = QStringLiteral("/org/bluez/hci0/dev_4A_");
// A fresh batch of this size goes out each time drive has made this many trusted writes in the
// flood, so 2000 measured writes bring 20 batches, 2000 strangers in all.
constexpr int strangersInFlight = 100;
// Both processes count on this number: the driver sends no T0 line for these writes, and main
// skips as many entries at the front of its list of arrivals.
constexpr int warmUp = 100;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- the bluetoothd side ------------------------------------------------------------------

class Bluetoothd : public QDBusVirtualObject
{
public:
    explicit Bluetoothd(QDBusConnection bus) : m_bus(bus) {}

    // Both are filled in when the program registers. drive polls commandPath for being non-empty,
    // and may then use client too, since the same handler sets both before control returns to the
    // poll.
    QString client;
    QString commandPath;

    QString introspect(const QString &) const override { return {}; }

    // Registered at "/" with SubPath, this gets the calls for every path, and sorts them by path
    // and member without looking at the interface. The order of the branches matters: the adapter
    // branch near the end takes any member, so the calls that need a real answer must be tested
    // before it. Returning false leaves QtDBus to answer with an error.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        const QString path = message.path();
        const QString member = message.member();
        if (path == QLatin1String("/") && member == QLatin1String("GetManagedObjects")) {
            ManagedObjects objects;
            objects.insert(QDBusObjectPath(adapterPath),
                           {{QStringLiteral("org.bluez.Adapter1"),
                             {{QStringLiteral("Address"), QStringLiteral("00:1A:7D:DA:71:13")},
                              {QStringLiteral("Powered"), true}}},
                            {QStringLiteral("org.bluez.GattManager1"), {}},
                            {QStringLiteral("org.bluez.LEAdvertisingManager1"), {}}});
            m_bus.send(message.createReply(QVariant::fromValue(objects)));
        } else if (member == QLatin1String("RegisterApplication")) {
            // As bluetoothd: read the tree first, answer after.
            message.setDelayedReply(true);
            // On a received message service() is the sender's unique bus name, so the tree is read
            // from exactly the connection that registered.
            const QString app = qvariant_cast<QDBusObjectPath>(message.arguments().at(0)).path();
            const QDBusMessage read = QDBusMessage::createMethodCall(
                message.service(), app, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                QStringLiteral("GetManagedObjects"));
            // The read is asynchronous so that this thread can go on serving the program's own
            // calls while the tree is on its way. The lambda keeps a copy of the message, from
            // which the delayed reply is made later.
            auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, message] {
                watcher->deleteLater();
                const auto objects = qdbus_cast<ManagedObjects>(watcher->reply().arguments().value(0));
                // UUIDs are compared as text below, so this one is put into the lower-case form
                // without braces first. If no characteristic matches, commandPath stays empty and
                // drive gives up at its deadline.
                const QString command = RemoteLink::command().toString(QUuid::WithoutBraces).toLower();
                for (auto it = objects.cbegin(); it != objects.cend(); ++it)
                    if (it->value(QStringLiteral("org.bluez.GattCharacteristic1")).value(QStringLiteral("UUID"))
                        == command)
                        commandPath = it.key().path();
                client = message.service();
                m_bus.send(message.createReply());
            });
        } else if (path == devicePath && member == QLatin1String("GetAll")) {
            m_bus.send(message.createReply(QVariantMap{{QStringLiteral("Address"), QStringLiteral("7A:10:3C:55:9E:01")},
                                                       {QStringLiteral("AddressType"), QStringLiteral("public")}}));
        } else if (path.startsWith(strangerPrefix) && member == QLatin1String("GetAll")) {
            // A stranger's look-up is never answered: it stays in flight until the program gives up.
            message.setDelayedReply(true);
        } else if (path == adapterPath) {
            m_bus.send(message.createReply()); // advertisement and unregistrations
        } else {
            return false;
        }
        return true;
    }

private:
    // QDBusConnection is a handle: this copy and the one in drive stand for the same connection.
    QDBusConnection m_bus;
};

// Call this only once the daemon's client and commandPath are set, as they are the destination and
// the object of the call.
QDBusMessage writeMessage(const Bluetoothd &daemon, char command, const QString &device = devicePath)
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(daemon.client, daemon.commandPath,
                                       QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("WriteValue"));
    // The D-Bus types count here: one byte as a byte array, the device as an object path and not a
    // string, and the MTU as an unsigned 16-bit value, where a bare 517 would go out as a 32-bit
    // int.
    m << QByteArray(1, command)
      << QVariantMap{{QStringLiteral("device"), QVariant::fromValue(QDBusObjectPath(device))},
                     {QStringLiteral("link"), QStringLiteral("LE")},
                     {QStringLiteral("mtu"), QVariant::fromValue(quint16(517))}};
    return m;
}

// Standard output is the channel to main, one tagged line per result, so anything meant for a
// person has to go to stderr.
int drive(int measured, int backToBack)
{
    // QtDBus can neither send nor read these nested maps until they are registered, so this comes
    // before the first message.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    QDBusConnection bus = QDBusConnection::systemBus();
    Bluetoothd daemon(bus);
    // The object goes up before the name, so a client that reacts to org.bluez appearing already
    // finds something to answer it.
    if (!bus.registerVirtualObject(QStringLiteral("/"), &daemon, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.bluez"))) {
        std::fprintf(stderr, "driver: cannot own org.bluez\n");
        return 1;
    }
    const QDeadlineTimer deadline(20000);
    // handleMessage runs on this thread, so the registration can only arrive while events are
    // being processed.
    while (daemon.commandPath.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (daemon.commandPath.isEmpty()) {
        std::fprintf(stderr, "driver: no application registered\n");
        return 1;
    }

    // An unknown remote's ping: the program asks its user, who allows it.
    // The program looks the writer up before it answers, so keep serving while waiting.
    QDBusPendingCallWatcher ping(bus.asyncCall(writeMessage(daemon, RemoteCommand::ping)));
    QEventLoop loop;
    QObject::connect(&ping, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("PINGED\n");
    // Standard output is a pipe here and so is buffered in blocks. Without the flush main would
    // never see PINGED, and each side would wait for the other.
    std::fflush(stdout);
    std::string go;
    // Blocks until main has seen the approval stored, or has given up waiting for it.
    std::getline(std::cin, go);

    int errors = 0;
    std::vector<qint64> sent;
    sent.reserve(measured);
    for (int i = 0; i < warmUp + measured; ++i) {
        // Built before the clock is read, so that putting the message together is not part of the
        // figure.
        const QDBusMessage m = writeMessage(daemon, RemoteCommand::next);
        const qint64 t0 = nowNs();
        QDBusPendingCall call = bus.asyncCall(m);
        // Waiting for the answer keeps one write outstanding, which also lets main pair the n-th
        // time sent with the n-th arrival.
        call.waitForFinished();
        errors += call.isError();
        if (i >= warmUp)
            sent.push_back(t0);
    }
    // Printed after the loop, so that neither the formatting nor main's reading of the pipe falls
    // between timed writes.
    for (qint64 t0 : sent)
        std::printf("T0 %lld\n", static_cast<long long>(t0));

    // All messages exist before the clock starts; the time then covers sending them and collecting
    // every answer.
    std::vector<QDBusMessage> messages;
    for (int i = 0; i < backToBack; ++i)
        messages.push_back(writeMessage(daemon, RemoteCommand::next));
    std::vector<QDBusPendingCall> calls;
    calls.reserve(backToBack);
    const qint64 start = nowNs();
    for (const QDBusMessage &m : messages)
        calls.push_back(bus.asyncCall(m));
    int answered = 0;
    for (QDBusPendingCall &call : calls) {
        call.waitForFinished();
        answered += call.isValid() && !call.isError();
        errors += call.isError();
    }
    const qint64 end = nowNs();
    std::printf("THROUGHPUT %d %d %lld %d\n", backToBack, answered, static_cast<long long>(end - start), errors);

    // The flood: a fresh crowd of strangers every so often, the trusted remote one at a time.
    std::vector<QDBusPendingCall> strangers;
    int stranger = 0;
    for (int i = 0; i < measured; ++i) {
        if (i % strangersInFlight == 0) {
            // The counter runs on across batches, so no stranger writes twice. It becomes twelve
            // hex digits: number 255 gives a path ending in dev_4A_0000000000ff, which
            // handleMessage knows by its prefix.
            for (int k = 0; k < strangersInFlight; ++k, ++stranger)
                strangers.push_back(bus.asyncCall(
                    writeMessage(daemon, RemoteCommand::next,
                                 strangerPrefix + QStringLiteral("%1").arg(stranger, 12, 16, QLatin1Char('0')))));
        }
        const QDBusMessage m = writeMessage(daemon, RemoteCommand::previous);
        const qint64 t0 = nowNs();
        QDBusPendingCall call = bus.asyncCall(m);
        call.waitForFinished();
        errors += call.isError();
        std::printf("F0 %lld\n", static_cast<long long>(t0));
    }
    // Collected only after the last trusted write, so waiting for the strangers does not hold up
    // the timed loop.
    int strangersAnswered = 0;
    for (QDBusPendingCall &call : strangers) {
        call.waitForFinished();
        strangersAnswered += !call.isError();
    }
    std::printf("STRANGERS %d %d\n", int(strangers.size()), strangersAnswered);
    std::fflush(stdout);
    return 0;
}

// ---- the program's side -------------------------------------------------------------------

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    // Nearest rank: for 2000 values p = 0.99 gives 1979.01 + 0.5, cut to index 1979, and p = 1.0
    // gives the last one. The list must not be empty, or size() - 1 would wrap around.
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char **argv)
{
    // The role is settled before anything else, so the child does not start a bus or a Broadcaster
    // of its own.
    if (argc >= 4 && std::string(argv[1]) == "drive") {
        QCoreApplication app(argc, argv);
        return drive(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    // Text that is not a number counts as 0 and, like any value below 1000, is raised to 1000.
    const int measured = argc >= 2 ? std::max(1000, std::atoi(argv[1])) : 2000;
    const int backToBack = std::max(5000, measured * 5);

    PrivateSystemBus bus;
    QString error;
    if (!bus.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir home;
    // Set before the trust store is made, so that settings found through this variable land in the
    // temporary folder and not among the user's own.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);

    auto prompt = std::make_shared<ScriptedPrompt>();
    prompt->answers.push_back(0);
    Broadcaster::Environment env;
    RecordingLog log;
    env.makeManager = Bluez::peripheralManagerOn(QString(), log);
    env.approvalPrompt = prompt;
    env.trustStore = std::make_shared<SettingsTrustStore>();
    env.computerName = [] { return QStringLiteral("Bench"); };
    Broadcaster broadcaster(std::move(env), log);
    // One list for all phases, in order of arrival: warm-up, measured, back to back, flood. The
    // sums at the end rely on that order and on nothing else being recorded, the ping and the
    // strangers' writes included.
    std::vector<qint64> entered;
    entered.reserve(warmUp + measured + backToBack);
    QObject::connect(&broadcaster, &Broadcaster::commandReceived, &broadcaster,
                     [&entered](RemoteCommand) { entered.push_back(nowNs()); });

    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::vector<qint64> sent;
    std::vector<qint64> floodSent;
    QString throughput;
    QString strangers;
    QObject::connect(&driver, &QProcess::readyReadStandardOutput, [&] {
        // One signal may bring several lines or part of one; an unfinished line stays buffered
        // until its end arrives.
        while (driver.canReadLine()) {
            const QString line = QString::fromUtf8(driver.readLine()).trimmed();
            if (line == QLatin1String("PINGED")) {
                QDeadlineTimer deadline(10000);
                // The answer to the ping does not by itself show that the approval is stored, so
                // events run until a trusted central appears, for ten seconds at most.
                while (broadcaster.trustedCentrals().isEmpty() && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                driver.write("GO\n");
            } else if (line.startsWith(QLatin1String("T0 "))) {
                sent.push_back(line.mid(3).toLongLong());
            } else if (line.startsWith(QLatin1String("THROUGHPUT "))) {
                throughput = line;
            } else if (line.startsWith(QLatin1String("F0 "))) {
                floodSent.push_back(line.mid(3).toLongLong());
            } else if (line.startsWith(QLatin1String("STRANGERS "))) {
                strangers = line;
            }
        }
    });
    QObject::connect(&driver, &QProcess::finished, &app, &QCoreApplication::quit);
    driver.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("drive"), QString::number(measured), QString::number(backToBack)});
    app.exec();

    const QStringList t = throughput.split(QLatin1Char(' '));
    // A complete line has five fields: the tag, writes sent, writes answered, nanoseconds and
    // errors. If none came, splitting the empty string gives a single field, and the run ends
    // here.
    if (driver.exitCode() != 0 || sent.size() != size_t(measured) || t.size() != 5) {
        std::fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    std::vector<double> latencyMs;
    // The times sent leave out the warm-up but the arrivals do not, so sent[0] belongs to
    // entered[100].
    for (int i = 0; i < measured; ++i)
        latencyMs.push_back(double(entered.at(size_t(warmUp + i)) - sent.at(size_t(i))) / 1e6);
    const int answered = t[2].toInt();
    const double seconds = t[3].toDouble() / 1e9;
    const size_t flooded = floodSent.size();
    // What remains after the other phases is the back-to-back share. With the defaults a full run
    // records 14100 arrivals, and 14100 - 2100 - 2000 leaves 10000.
    const size_t executed = entered.size() - size_t(warmUp + measured) - flooded;
    std::vector<double> floodMs;
    // The flood came last, so its arrivals are counted from the end of the list; with the defaults
    // the first is entered[12100].
    for (size_t i = 0; i < flooded; ++i)
        floodMs.push_back(double(entered.at(entered.size() - flooded + i) - floodSent.at(i)) / 1e6);
    const QStringList st = strangers.split(QLatin1Char(' '));
    std::printf("WriteValue call -> commandReceived entered, %d writes one at a time:\n", measured);
    std::printf("  quiet:                            median %.3f ms   p99 %.3f ms   max %.3f ms\n",
                percentile(latencyMs, 0.5), percentile(latencyMs, 0.99), percentile(latencyMs, 1.0));
    if (!floodMs.empty())
        std::printf(
            "  %d unknown writers in flight:    median %.3f ms   p99 %.3f ms   max %.3f ms   (%.2fx quiet median)\n",
            strangersInFlight, percentile(floodMs, 0.5), percentile(floodMs, 0.99), percentile(floodMs, 1.0),
            percentile(floodMs, 0.5) / percentile(latencyMs, 0.5));
    std::printf("back to back: %d writes, %d answered with success, %zu carried out, %.0f writes/s\n", t[1].toInt(),
                answered, executed, double(answered) / seconds);
    std::printf("strangers: %s writes, %s answered with success\n", qPrintable(st.value(1)), qPrintable(st.value(2)));
    // Speed does not decide the exit code. Success means that each back-to-back write was answered
    // and carried out, the flood ran to its end, and as many strangers were answered as had
    // written.
    return answered == t[1].toInt() && executed == size_t(answered) && flooded == size_t(measured)
                   && st.value(1) == st.value(2)
               ? 0
               : 1;
}
