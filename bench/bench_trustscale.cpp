// Run: cmake --build build --target bench_trustscale && build/bench/bench_trustscale
//      build/bench/bench_trustscale --entries 10000   one size only
//
// What a long trusted list costs the main thread, where every key press waits: loading it at
// start, one approval, one forget, one key from the last device in the list (all on the main
// thread); how long the background save takes, and the memory the list holds; opening the panel
// with the list, and an approval while the panel is open. Each size runs in a process of its own
// so that its memory figure is its own.
#include "fakes/fakeperipheral.h"
#include "fakes/fakesystem.h"
#include "fakes/recordinglog.h"
#include "fakes/resident.h"
#include "panel/panelview.h"
#include "peripheral/broadcaster.h"
#include "peripheral/settingstruststore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace std::chrono;

namespace {

QUuid device(int i)
{
    return QUuid::createUuidV5(QUuid(), QString::number(i));
}

double msSince(steady_clock::time_point start)
{
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    void print(const char *label, int entries)
    {
        std::sort(values.begin(), values.end());
        const auto at = [&](double q) {
            return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
        };
        std::printf("  %s, %d entries  n=%zu  median %.3f ms  p99 %.3f ms  max %.3f ms\n", label, entries,
                    values.size(), at(0.5), at(0.99), values.back());
    }
};

int runOne(int entries)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // Written as the settings format has it rather than through QSettings, whose cache would
    // spare the load below its reading.
    {
        QByteArray text = "[General]\nflipmote.trustedCentrals=";
        for (int i = 0; i < entries; ++i)
            text += (i ? ", " : "") + centralIdentifierString(device(i)).toLatin1();
        text += '\n';
        QDir(home.path()).mkpath(QStringLiteral("Flipmote"));
        QFile file(home.filePath(QStringLiteral("Flipmote/Flipmote.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 1;
    }
    const qint64 before = residentKiB();

    FakePeripheralManager *manager = nullptr;
    Broadcaster::Environment env;
    env.makeManager = [&](Bt::PeripheralManagerDelegate &delegate) {
        auto m = std::make_unique<FakePeripheralManager>(delegate);
        manager = m.get();
        return m;
    };
    env.computerName = [] { return QStringLiteral("bench"); };
    const auto store = std::make_shared<SettingsTrustStore>();
    env.trustStore = store;
    RecordingLog log;
    const auto loadStart = steady_clock::now();
    Broadcaster broadcaster(std::move(env), log);
    const double load = msSince(loadStart);
    if (broadcaster.trustedCentrals().size() != entries) {
        std::fprintf(stderr, "loaded %lld entries, not %d\n", qint64(broadcaster.trustedCentrals().size()), entries);
        return 1;
    }
    const qint64 loaded = residentKiB();
    int keys = 0;
    QObject::connect(&broadcaster, &Broadcaster::commandReceived, &broadcaster, [&](RemoteCommand) { ++keys; });

    constexpr int rounds = 30;
    Figures approve, save, forget, key;
    for (int i = 0; i < rounds; ++i) {
        const QUuid central = device(entries + i);
        auto start = steady_clock::now();
        broadcaster.approve(central);
        approve.add(msSince(start));
        store->waitForSaves(600000);
        save.add(msSince(start));

        // A key from the device listed last: the whole list stands between it and its key.
        start = steady_clock::now();
        broadcaster.peripheralManagerDidReceiveWrite(*manager,
                                                     Bt::AttRequest{QByteArray("\x01"), Bt::Central{central}});
        key.add(msSince(start));

        start = steady_clock::now();
        broadcaster.forget(device(entries / 2 + i));
        forget.add(msSince(start));
        store->waitForSaves(600000);
        manager->calls.clear();
    }
    if (keys != rounds) {
        std::fprintf(stderr, "%d keys, not %d\n", keys, rounds);
        return 1;
    }
    // The panel, opened on the list (offscreen), and an approval while it is open.
    FakeSystem system;
    Figures panelOpen, approveOpen;
    {
        auto start = steady_clock::now();
        PanelView panel(broadcaster, system.actions());
        panel.show();
        QCoreApplication::processEvents();
        panelOpen.add(msSince(start));
        for (int i = 0; i < 10; ++i) {
            start = steady_clock::now();
            broadcaster.approve(device(2 * entries + i));
            QCoreApplication::processEvents();
            approveOpen.add(msSince(start));
        }
    }
    store->waitForSaves(600000);

    std::printf("%d entries\n", entries);
    Figures loading;
    loading.add(load);
    loading.print("load at start", entries);
    approve.print("approve", entries);
    forget.print("forget", entries);
    key.print("key from the last", entries);
    save.print("approve to saved (worker)", entries);
    panelOpen.print("open the panel", entries);
    approveOpen.print("approve with the panel open", entries);
    std::printf("  memory of %d entries: +%lld KiB (resident %lld -> %lld KiB after load, %lld KiB at the end)\n",
                entries, loaded - before, before, loaded, residentKiB());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--entries")); at >= 0 && at + 1 < args.size())
        return runOne(args.at(at + 1).toInt());
    int failed = 0;
    for (const int entries : {1000, 10000, 50000}) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        one.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--entries"), QString::number(entries)});
        if (!one.waitForFinished(-1) || one.exitCode() != 0)
            failed = 1;
    }
    return failed;
}
