// How fast a pointer write from the remote moves the cursor, and what a flood of them costs.
//
// Run: cmake --build build --target bench_pointer && build/bench/bench_pointer
// (starts its own Xvfb, private system bus and fake bluetoothd; needs xvfb and python3-dbus)
//
// The program's side (Broadcaster, BlueZ back end, the pointer's pacing and its XTEST route)
// runs in this process; tests/fakes/fake_bluez.py writes as bluetoothd does, and a second X
// connection on its own thread notes when each MotionNotify arrives. Both clocks are
// CLOCK_MONOTONIC. The fake is Python, so its own cost is inside every figure.
//   isolated    one move after a pause: write call -> motion event
//   streaming   one write in flight at a time, as the web remote sends: write call -> the first
//               motion event after the write was answered
//   sustained   back-to-back writes answered per second, and resident memory across a flood
#include "bluez/bluezperipheral.h"
#include "diag/diag.h"
#include "fakes/fakebluez.h"
#include "fakes/fakeperipheral.h"
#include "fakes/resident.h"
#include "fakes/xvfbserver.h"
#include "injector/injectorplatform.h"
#include "injector/keyinjector.h"
#include "injector/pointerpacer.h"
#include "link/remotelink.h"
#include "peripheral/broadcaster.h"
#include "peripheral/settingstruststore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

#include <X11/Xlib.h>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Another X client: the arrival time of every motion event the server reports on the root.
class MotionWatch
{
public:
    bool start(const QByteArray &display)
    {
        m_display = XOpenDisplay(display.constData());
        if (!m_display)
            return false;
        const Window root = DefaultRootWindow(m_display);
        XSelectInput(m_display, root, PointerMotionMask);
        XWarpPointer(m_display, None, root, 0, 0, 0, 0, 512, 384);
        XSync(m_display, False);
        m_thread = std::thread([this] { run(); });
        return true;
    }

    ~MotionWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }

    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals.size();
    }

    // The first arrival at or after t, or -1.
    qint64 firstAtOrAfter(qint64 t)
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::lower_bound(m_arrivals.begin(), m_arrivals.end(), t);
        return it == m_arrivals.end() ? -1 : *it;
    }

private:
    void run()
    {
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        while (!m_stop) {
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            const qint64 t = nowNs();
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MotionNotify) {
                    std::lock_guard lock(m_mutex);
                    m_arrivals.push_back(t);
                }
            }
        }
    }

    Display *m_display = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<qint64> m_arrivals;
};

void pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template<typename Done>
bool pumpUntil(Done done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void report(const char *name, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-40s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[size_t(q * double(ms.size() - 1) + 0.5)]; };
    std::printf("%-40s n=%zu  median %.2f ms  p99 %.2f ms  max %.2f ms\n", name, ms.size(), at(0.5), at(0.99),
                ms.back());
}

qint64 field(const QJsonObject &r, const char *name)
{
    return qint64(r.value(QLatin1String(name)).toDouble());
}

} // namespace

int main(int argc, char **argv)
{
    XInitThreads();
    const int isolated = argc >= 2 ? std::max(50, std::atoi(argv[1])) : 300;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);

    XvfbServer server("1024x768x24");
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", server.display());
    // The program's side as the program makes it: its log, the system layer (never destroyed),
    // the injector and the trusted list.
    Diag::FileLog log;
    static KeyInjector::Platform *const keyLayer = KeyInjector::makeSystemPlatform().release();
    KeyInjector::Injector injector(*keyLayer, log);
    if (injector.isTrusted())
        std::fprintf(stderr, "note: /dev/uinput is writable, so the pointer goes through uinput, not XTEST\n");
    MotionWatch motion;
    if (!motion.start(server.display()) || !injector.preflightPost()) {
        std::fprintf(stderr, "no usable display\n");
        return 1;
    }

    PrivateSystemBus bus;
    QString error;
    if (!bus.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    FakeBluez fake(bus.address());
    if (!fake.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QDBusObjectPath phone = fake.addDevice(QStringLiteral("7A:10:3C:55:9E:01"));

    auto prompt = std::make_shared<ScriptedPrompt>();
    prompt->answers.push_back(0);
    Broadcaster::Environment env;
    env.makeManager = Bluez::peripheralManagerOn(QString(), log);
    env.approvalPrompt = prompt;
    env.trustStore = std::make_shared<SettingsTrustStore>();
    env.computerName = [] { return QStringLiteral("Bench"); };
    Broadcaster broadcaster(std::move(env), log);
    KeyInjector::PointerPacer pacer(injector);
    qint64 moves = 0;
    QObject::connect(&broadcaster, &Broadcaster::extraReceived, &broadcaster, [&](RemoteExtra extra) {
        ++moves;
        pacer.add(extra.dx(), extra.dy());
    });
    if (!pumpUntil([&] { return fake.registrations().value(QStringLiteral("apps")).toArray().size() == 1; }, 20000)) {
        std::fprintf(stderr, "the program did not publish\n");
        return 1;
    }
    fake.waitForResult(fake.write(phone, QByteArray(1, RemoteCommand::ping), RemoteLink::command()), 10000);
    if (!pumpUntil([&] { return !broadcaster.trustedCentrals().isEmpty(); }, 10000)) {
        std::fprintf(stderr, "the phone was not approved\n");
        return 1;
    }

    // Back and forth, so the cursor never rests against an edge, where a move reports nothing.
    int step = 0;
    const auto nextMove = [&step] {
        const char d = (step++ % 2) ? char(-6) : char(6);
        return QByteArray{"\x20"} + d + d;
    };

    std::vector<double> quiet;
    for (int i = 0; i < isolated + 20; ++i) {
        pump(3 * int(KeyInjector::PointerPacer::frame.count()));
        const size_t before = motion.count();
        const QJsonObject r = fake.waitForResult(fake.write(phone, nextMove(), RemoteLink::extras()), 5000);
        if (!pumpUntil([&] { return motion.count() > before; }, 2000))
            continue;
        if (i >= 20)
            quiet.push_back(double(motion.firstAtOrAfter(field(r, "sent_ns")) - field(r, "sent_ns")) / 1e6);
    }

    std::vector<double> streaming;
    QElapsedTimer clock;
    clock.start();
    const qint64 streamMovesBefore = moves;
    const size_t streamMotionBefore = motion.count();
    std::vector<QJsonObject> stream;
    while (clock.elapsed() < 3000)
        stream.push_back(fake.waitForResult(fake.write(phone, nextMove(), RemoteLink::extras()), 5000));
    const double streamSeconds = double(clock.elapsed()) / 1000;
    const qint64 streamMoves = moves - streamMovesBefore;
    pump(100);
    for (const QJsonObject &r : stream) {
        const qint64 arrival = motion.firstAtOrAfter(field(r, "answered_ns"));
        if (arrival > 0)
            streaming.push_back(double(arrival - field(r, "sent_ns")) / 1e6);
    }

    // Sweeps of 50 moves one way, then back: a frame's sum is rarely zero.
    const auto flood = [&](int count) {
        QList<std::pair<QDBusObjectPath, QByteArray>> writes;
        for (int i = 0; i < count; ++i) {
            const char d = (i / 50) % 2 ? char(-6) : char(6);
            writes.append({phone, QByteArray{"\x20"} + d + d});
        }
        const qint64 target = moves + count;
        const qint64 t0 = nowNs();
        const QList<quint32> ids = fake.writeMany(writes, RemoteLink::extras());
        pumpUntil([&] { return moves >= target; }, 120000);
        const double seconds = double(nowNs() - t0) / 1e9;
        const bool lastOk =
            !ids.isEmpty() && fake.waitForResult(ids.last(), 30000).value(QStringLiteral("ok")).toBool();
        return std::pair{lastOk ? count - int(target - moves) : 0, seconds};
    };
    flood(10000);
    flood(10000);
    const qint64 baseline = residentKiB();
    const size_t floodMotionBefore = motion.count();
    const auto [answered, seconds] = flood(10000);
    pump(100);
    const qint64 growth = residentKiB() - baseline;

    std::printf("pointer write -> motion event at another X client (XTEST, Xvfb, fake bluetoothd):\n");
    report("  isolated moves", quiet);
    report("  streaming, one write in flight", streaming);
    std::printf("  streaming: %.0f writes/s gave %.0f motion events/s\n", double(streamMoves) / streamSeconds,
                double(motion.count() - streamMotionBefore) / streamSeconds);
    std::printf("sustained: %d of 10000 back-to-back writes carried out in %.2f s, %.0f writes/s, %zu motion events; "
                "resident memory %+lld KiB after two warm-up floods\n",
                answered, seconds, double(answered) / seconds, motion.count() - floodMotionBefore, qlonglong(growth));
    return answered == 10000 && !quiet.empty() ? 0 : 1;
}
