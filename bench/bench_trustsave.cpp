// Run: cmake --build build --target bench_trustsave && build/bench/bench_trustsave
//
// What an approval costs the next key press when the settings file is large: the main thread
// approves a central and that central's first command follows at once. The file is padded to
// 10 MB with a key the program does not use, so every save rewrites 10 MB.
#include "fakes/fakeperipheral.h"
#include "fakes/recordinglog.h"
#include "peripheral/broadcaster.h"
#include "peripheral/settingstruststore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace std::chrono;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QDir(home.path()).mkpath(QStringLiteral("Flipmote"));
    {
        QFile file(home.filePath(QStringLiteral("Flipmote/Flipmote.conf")));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("[General]\nflipmote.trustedCentrals=@Invalid()\npadding=");
        file.write(QByteArray(10 * 1024 * 1024, 'x'));
        file.write("\n");
    }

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
    Broadcaster broadcaster(std::move(env), log);
    steady_clock::time_point keyAt;
    QObject::connect(&broadcaster, &Broadcaster::commandReceived, &broadcaster,
                     [&](RemoteCommand) { keyAt = steady_clock::now(); });

    constexpr int rounds = 10;
    std::vector<double> held, written;
    for (int i = 0; i < rounds; ++i) {
        const QUuid central = QUuid::createUuidV5(QUuid(), QString::number(i));
        const auto start = steady_clock::now();
        broadcaster.approve(central);
        broadcaster.peripheralManagerDidReceiveWrite(*manager,
                                                     Bt::AttRequest{QByteArray("\x01"), Bt::Central{central}});
        held.push_back(duration<double, std::milli>(keyAt - start).count());
        // The disk's share, wherever it runs; rounds start from a settled file.
        store->load();
        written.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    }
    std::sort(held.begin(), held.end());
    std::sort(written.begin(), written.end());
    std::printf(
        "approve -> first key (10 MB settings)  n=%d  median %.3f ms  max %.3f ms  (target: not held by the save)\n",
        rounds, held[rounds / 2], held.back());
    std::printf("approve -> list on disk and read back   n=%d  median %.1f ms  max %.1f ms\n", rounds,
                written[rounds / 2], written.back());
    return 0;
}
