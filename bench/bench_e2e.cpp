// From a remote's write to the key press, with the program run as a user runs it.
//
// Run: build/bench/bench_e2e [presses] [path/to/flipmote]   (or scripts/bench.sh)
//      build/bench/bench_e2e --flood 2000    the trusted phone while 2000 invented addresses write
//
// The real flipmote binary in its own process, on a private Xvfb with the tray host trayer,
// with temporary HOME and XDG folders and a trusted list written beforehand, so no dialog
// comes up. The project's fake bluetoothd (tests/fakes/fake_bluez.py) on a private system bus
// makes each write as bluetoothd would; a separate X client holds the focus and records the
// key press. Timed: from the fake's WriteValue call to the KeyPress arriving in that client,
// one write at a time (both sides read CLOCK_MONOTONIC).
//
// The program shows its own figure ("收到 … · 注入 X.Xms", the key press's own time) only in the
// panel's last eight activity lines, so a second run turns on Qt's accessibility bridge, as a
// screen reader would, and reads those lines over AT-SPI every eight presses. That bridge costs
// the program a little on every panel update, so the first run, without it, is the one that
// stands for what a user gets.
#include "fakes/fakebluez.h"
#include "fakes/resident.h"
#include "fakes/xkeyrecorder.h"
#include "fakes/xvfbserver.h"
#include "link/remotelink.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

using namespace std::chrono;

namespace {

// Ctrl-C, a closed pipe or a kill end the run through the normal path, so that the servers and
// the program started here are stopped and not left behind.
volatile std::sig_atomic_t interrupted = 0;

constexpr int warmUp = 16;
// The panel keeps this many activity lines; reading after each such batch sees every press.
constexpr int batch = 8;

const QString adapterAddress = QStringLiteral("00:1A:7D:DA:71:13"); // the fake's default
const QString phoneAddress = QStringLiteral("7A:10:3C:55:9E:01");

// The program names a central by a version-5 UUID over the adapter's and the remote's
// addresses in a namespace of its own, fixed for good so that approvals survive upgrades.
QString centralIdentifier()
{
    const QUuid space(QStringLiteral("{8d0f4a3c-51e2-4b7a-9c16-2f5e8a7b3d41}"));
    return QUuid::createUuidV5(space, (adapterAddress + QLatin1Char('/') + phoneAddress).toUtf8())
        .toString(QUuid::WithoutBraces)
        .toUpper();
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void report(const char *label, const std::vector<double> &ms, int decimals)
{
    if (ms.empty()) {
        std::printf("%s: no samples\n", label);
        return;
    }
    std::printf("%s  median %.*f ms  p99 %.*f ms  max %.*f ms  (n=%zu)\n", label, decimals, percentile(ms, 0.5),
                decimals, percentile(ms, 0.99), decimals, percentile(ms, 1.0), ms.size());
}

void waitMs(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(std::min<qint64>(10, std::max<qint64>(1, deadline.remainingTime())));
    }
}

template<typename F>
bool waitFor(F condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired() || interrupted)
            return false;
        waitMs(50);
    }
    return true;
}

void stopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(1000);
    }
}

// A session bus that only this run uses: no service files, so nothing gets activated on it.
class SessionBus
{
public:
    ~SessionBus() { stopProcess(m_daemon); }

    bool start(const QString &folder)
    {
        const QString config = folder + QStringLiteral("/session.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(folder + QStringLiteral("/session_bus_socket"))
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return false;
        const QDeadlineTimer deadline(10000);
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !address.isEmpty();
    }

    QString address;

private:
    QProcess m_daemon;
};

// The panel's activity lines as a screen reader sees them: the labels that follow the
// "最近指令" heading in the program's accessibility tree.
class PanelReader
{
public:
    bool connect(const QString &sessionAddress)
    {
        QDBusConnection session = QDBusConnection::connectToBus(sessionAddress, QStringLiteral("bench-session"));
        const QDBusMessage reply =
            session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                         QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        m_bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), QStringLiteral("bench-a11y"));
        return m_bus.isConnected();
    }

    // Walks the program's tree once; the labels stay the same objects while the panel lives.
    bool find()
    {
        m_rows.clear();
        for (const Node &app :
             children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")})) {
            std::vector<Node> pending{app};
            while (!pending.empty()) {
                const Node node = pending.back();
                pending.pop_back();
                const std::vector<Node> kids = children(node);
                for (size_t i = 0; i < kids.size(); ++i) {
                    const QString text = name(kids[i]);
                    if (text == QStringLiteral("最近指令"))
                        m_rows.assign(kids.begin() + qsizetype(i) + 1, kids.end());
                    else if (text == QStringLiteral("排查工具"))
                        m_tools = kids[i];
                    pending.push_back(kids[i]);
                }
            }
        }
        return !m_rows.empty() && !m_tools.path.isEmpty();
    }

    // The lines are cut to the width they get; folded away they get none.
    bool openTools()
    {
        const QDBusMessage reply =
            call(m_tools, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    QStringList rows()
    {
        QStringList out;
        for (const Node &row : m_rows)
            out << name(row);
        return out;
    }

private:
    struct Node {
        QString service;
        QString path;
    };

    QDBusMessage call(const Node &node, const QString &interface, const QString &method, const QVariantList &args)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        m.setArguments(args);
        return m_bus.call(m, QDBus::Block, 2000);
    }

    QString name(const Node &node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString();
    }

    std::vector<Node> children(const Node &node)
    {
        std::vector<Node> out;
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"), {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            out.push_back({service, path.path()});
        }
        list.endArray();
        return out;
    }

    QDBusConnection m_bus{QString()};
    std::vector<Node> m_rows;
    Node m_tools;
};

struct Figures {
    std::vector<double> latencyMs;
    std::vector<double> injectMs; // only with the panel read
    int unreadLines = 0;
};

class Bench
{
public:
    QTemporaryDir work;
    PrivateSystemBus bus;
    std::unique_ptr<FakeBluez> bluez;
    XvfbServer xvfb;
    XKeyRecorder recorder;
    QProcess trayer;
    SessionBus session;
    QProcess a11yLauncher;
    QString program;
    QDBusObjectPath phone;

    ~Bench()
    {
        stopProcess(trayer);
        // The launcher takes its accessibility bus, and the registry on it, down with it.
        stopProcess(a11yLauncher);
    }

    QProcessEnvironment environment(bool accessible) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xvfb.display()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char *dir :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            env.insert(QLatin1String(dir), work.filePath(QString::fromLatin1(dir).toLower()));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   accessible ? session.address : QStringLiteral("disabled:"));
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        if (accessible)
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return env;
    }

    QString run(const QStringList &command)
    {
        QProcess p;
        p.setProcessEnvironment(environment(false));
        p.start(command.first(), command.mid(1));
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    std::optional<QString> trayIcon()
    {
        const QStringList ids =
            run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--class"), QStringLiteral("flipmote")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &id : ids) {
            const QString shell =
                run({QStringLiteral("xdotool"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            static const QRegularExpression width(QStringLiteral("WIDTH=(\\d+)"));
            const QRegularExpressionMatch m = width.match(shell);
            if (m.hasMatch() && m.captured(1).toInt() <= 64)
                return id;
        }
        return std::nullopt;
    }

    bool setUp(QString *error)
    {
        for (const char *dir :
             {"home", "xdg_config_home", "xdg_data_home", "xdg_cache_home", "xdg_state_home", "xdg_runtime_dir"})
            QDir(work.path()).mkpath(QLatin1String(dir));
        QFile::setPermissions(work.filePath(QStringLiteral("xdg_runtime_dir")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!bus.start(error))
            return false;
        bluez = std::make_unique<FakeBluez>(bus.address());
        if (!bluez->start(error))
            return false;
        if (!xvfb.start()) {
            *error = QStringLiteral("Xvfb did not start");
            return false;
        }
        if (!recorder.open(xvfb.display())) {
            *error = QStringLiteral("the recording X client did not get the focus");
            return false;
        }
        trayer.setProcessEnvironment(environment(false));
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--height"), QStringLiteral("24")});
        if (!trayer.waitForStarted(5000)) {
            *error = QStringLiteral("trayer did not start");
            return false;
        }
        phone = bluez->addDevice(phoneAddress);

        // As the program's own trust store writes it, so the phone is approved from the start.
        QSettings store(work.filePath(QStringLiteral("xdg_config_home/Flipmote/Flipmote.conf")),
                        QSettings::NativeFormat);
        store.setValue(QStringLiteral("flipmote.trustedCentrals"), QStringList{centralIdentifier()});
        store.sync();
        return store.status() == QSettings::NoError;
    }

    bool startAccessibility()
    {
        if (!session.start(work.path()))
            return false;
        QProcessEnvironment env = environment(false);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address);
        a11yLauncher.setProcessEnvironment(env);
        a11yLauncher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                           {QStringLiteral("--launch-immediately")});
        return a11yLauncher.waitForStarted(5000);
    }

    std::optional<Figures> measure(int presses, bool readPanel, QString *error)
    {
        QProcess flipmote;
        flipmote.setProcessEnvironment(environment(readPanel));
        flipmote.setStandardOutputFile(work.filePath(QStringLiteral("flipmote.log")), QIODevice::Append);
        flipmote.setStandardErrorFile(work.filePath(QStringLiteral("flipmote.log")), QIODevice::Append);
        flipmote.start(program, {});
        const auto fail = [&](const QString &why) -> std::optional<Figures> {
            *error = interrupted ? QStringLiteral("interrupted") : why;
            stopProcess(flipmote);
            QFile log(work.filePath(QStringLiteral("flipmote.log")));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "--- the program's output ---\n%s\n", log.readAll().constData());
            return std::nullopt;
        };
        if (!flipmote.waitForStarted(5000))
            return fail(QStringLiteral("cannot start ") + program);
        if (!waitFor([&] { return !bluez->registrations().value(QStringLiteral("apps")).toArray().isEmpty(); }, 20000))
            return fail(QStringLiteral("the program did not register with the fake bluetoothd"));
        std::optional<QString> icon;
        if (!waitFor([&] { return (icon = trayIcon()).has_value(); }, 20000))
            return fail(QStringLiteral("no tray icon"));

        PanelReader panel;
        if (readPanel) {
            // The panel is built on its first opening; it keeps its widgets when closed again.
            const QStringList click{QStringLiteral("xdotool"),  QStringLiteral("mousemove"),
                                    QStringLiteral("--window"), *icon,
                                    QStringLiteral("5"),        QStringLiteral("5"),
                                    QStringLiteral("click"),    QStringLiteral("1")};
            run(click);
            if (!waitFor([&] { return panel.connect(session.address) && panel.find(); }, 20000))
                return fail(QStringLiteral("the panel's activity lines are not in the accessibility tree"));
            if (!panel.openTools())
                return fail(QStringLiteral("the panel's tools did not open"));
            waitMs(500);
            run(click);
            waitMs(500);
        }

        Figures figures;
        std::vector<std::pair<quint32, steady_clock::time_point>> sent;
        static const QRegularExpression line(
            QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  收到 .+ · 注入 (\\d+\\.\\d)ms$"));
        for (int i = 0; i < warmUp + presses; ++i) {
            if (interrupted)
                return fail({});
            const quint32 id = bluez->write(phone, QByteArray(1, char(RemoteCommand::next)), RemoteLink::command());
            steady_clock::time_point arrival;
            if (id == 0 || !recorder.waitForPress(milliseconds(3000), &arrival))
                return fail(QStringLiteral("press %1 never arrived (is the pre-seeded device not trusted?)").arg(i));
            if (i < warmUp)
                continue;
            sent.emplace_back(id, arrival);
            if (readPanel && (i - warmUp + 1) % batch == 0) {
                int read = 0;
                for (const QString &row : panel.rows()) {
                    const QRegularExpressionMatch m = line.match(row);
                    if (m.hasMatch() && read < batch) {
                        figures.injectMs.push_back(m.captured(1).toDouble());
                        ++read;
                    }
                }
                figures.unreadLines += batch - read;
            }
        }
        for (const auto &[id, arrival] : sent) {
            const QJsonObject r = bluez->waitForResult(id);
            if (!r.value(QStringLiteral("ok")).toBool())
                return fail(QStringLiteral("a write was refused: ") + r.value(QStringLiteral("error")).toString());
            const qint64 arrivedNs = duration_cast<nanoseconds>(arrival.time_since_epoch()).count();
            const qint64 sentNs = qint64(r.value(QStringLiteral("sent_ns")).toDouble());
            figures.latencyMs.push_back(double(arrivedNs - sentNs) / 1e6);
        }
        stopProcess(flipmote);
        return figures;
    }

    int dialogsOnScreen()
    {
        // The approval dialog's title; the panel and the tray icon carry other names.
        return int(run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), QStringLiteral("^(页灵|Flipmote)$")})
                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                       .size());
    }

    // Every stranger writes once from an address of its own, as a device that invents addresses
    // would; meanwhile the trusted phone presses on. Nobody answers the dialogs.
    bool flood(int strangers, int presses, QString *error)
    {
        QProcess flipmote;
        flipmote.setProcessEnvironment(environment(false));
        flipmote.setStandardOutputFile(work.filePath(QStringLiteral("flipmote.log")), QIODevice::Append);
        flipmote.setStandardErrorFile(work.filePath(QStringLiteral("flipmote.log")), QIODevice::Append);
        flipmote.start(program, {});
        if (!flipmote.waitForStarted(5000)
            || !waitFor([&] { return !bluez->registrations().value(QStringLiteral("apps")).toArray().isEmpty(); },
                        20000)
            || !waitFor([&] { return trayIcon().has_value(); }, 20000)) {
            *error = QStringLiteral("the program did not come up");
            stopProcess(flipmote);
            return false;
        }
        waitMs(1000);
        const qint64 before = residentKiB(flipmote.processId());
        QList<std::pair<QDBusObjectPath, QByteArray>> writes;
        for (int i = 0; i < strangers; ++i) {
            const QString address = QStringLiteral("4A:%1:%2:%3:00:01")
                                        .arg((i >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                                        .arg((i >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                        .arg(i & 0xff, 2, 16, QLatin1Char('0'))
                                        .toUpper();
            writes.append(
                {bluez->addDevice(address, QStringLiteral("random")), QByteArray(1, char(RemoteCommand::next))});
        }
        const QList<quint32> strangerIds = bluez->writeMany(writes, RemoteLink::command());
        // A dialog may come up (it never takes the focus); while the phone presses, none should.
        waitFor([&] { return dialogsOnScreen() > 0; }, 3000);
        std::vector<double> latencyMs;
        int mostDialogs = 0;
        for (int i = 0; i < presses && !interrupted; ++i) {
            if (i % 20 == 0)
                mostDialogs = std::max(mostDialogs, dialogsOnScreen());
            recorder.focus();
            const quint32 id = bluez->write(phone, QByteArray(1, char(RemoteCommand::next)), RemoteLink::command());
            steady_clock::time_point arrival;
            if (id == 0 || !recorder.waitForPress(milliseconds(5000), &arrival)) {
                QFile log(work.filePath(QStringLiteral("xdg_data_home/Flipmote/diag.log")));
                log.open(QIODevice::ReadOnly);
                *error = QStringLiteral("press %1 never arrived during the flood; the log ends with:\n%2")
                             .arg(i)
                             .arg(QString::fromUtf8(log.readAll().right(400)));
                stopProcess(flipmote);
                return false;
            }
            const QJsonObject r = bluez->waitForResult(id);
            latencyMs.push_back(double(duration_cast<nanoseconds>(arrival.time_since_epoch()).count()
                                       - qint64(r.value(QStringLiteral("sent_ns")).toDouble()))
                                / 1e6);
        }
        int answered = 0;
        for (quint32 id : strangerIds)
            answered += bluez->waitForResult(id, 20000).value(QStringLiteral("ok")).toBool();
        waitMs(1000);
        mostDialogs = std::max(mostDialogs, dialogsOnScreen());
        const qint64 after = residentKiB(flipmote.processId());
        std::printf("flood of %d invented addresses, one write each (%d answered with success):\n", strangers,
                    answered);
        std::printf("  approval dialogs on screen at once: %d   program memory: %lld KiB before, %lld KiB after\n",
                    mostDialogs, qlonglong(before), qlonglong(after));
        report("  trusted write -> key during the flood", latencyMs, 3);
        stopProcess(flipmote);
        return answered == strangers;
    }
};

} // namespace

int main(int argc, char **argv)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal, [](int) { interrupted = 1; });
    QCoreApplication app(argc, argv);
    const int presses = std::max(1000, argc >= 2 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000) / batch * batch;

    Bench bench;
    const bool floodMode = argc >= 3 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--flood");
    bench.program = argc >= 3 && !floodMode ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(FLIPMOTE_PROGRAM);
    QString error;
    if (!bench.work.isValid() || !bench.setUp(&error)) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(error));
        return 1;
    }

    // --flood N: the same program while N invented addresses write once each.
    if (floodMode) {
        const bool ok = bench.flood(QString::fromLocal8Bit(argv[2]).toInt(), 200, &error);
        if (!ok)
            std::fprintf(stderr, "%s\n", qPrintable(error));
        return ok ? 0 : 1;
    }

    const std::optional<Figures> plain = bench.measure(presses, false, &error);
    if (!plain) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("fake bluetoothd WriteValue -> KeyPress in another X client, one write at a time:\n");
    report("  write -> key, program as a user starts it", plain->latencyMs, 3);

    // The second program starts with a bluetoothd that holds no stale registration.
    bench.bluez->control(QStringLiteral("Restart"));
    std::optional<Figures> read;
    if (!bench.startAccessibility())
        error = QStringLiteral("no accessibility bus (package at-spi2-core)");
    else
        read = bench.measure(presses, true, &error);
    if (!read) {
        std::printf("  注入 not read: %s\n", qPrintable(error));
        return 1;
    }
    report("  write -> key, accessibility bridge on", read->latencyMs, 3);
    report("  注入 as the program shows it (panel)", read->injectMs, 1);
    if (read->unreadLines)
        std::printf("  %d activity lines could not be read\n", read->unreadLines);
    return read->unreadLines == 0 ? 0 : 1;
}
