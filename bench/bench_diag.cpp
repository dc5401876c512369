// Run: cmake --build build-inj --target bench_diag && build-inj/bench/bench_diag
//
// The calling-thread cost of a line in the program's log (Diag::FileLog): time stamp,
// formatting and queueing. The disk is the worker's business and must not show here.
#include "diag/diag.h"
#include "fakes/logfile.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace std::chrono;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    Diag::FileLog log;
    log.write(QStringLiteral("warm-up"));

    constexpr int lines = 20000;
    std::vector<double> times;
    const QString message = QStringLiteral("tap 发出  uinput=false  XTEST=true  key=124");
    for (int i = 0; i < lines; ++i) {
        const auto start = steady_clock::now();
        log.write(message);
        times.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
        // Mostly paced like real presses, so the worker is often asleep and has to be woken.
        if (i % 2 == 0)
            std::this_thread::sleep_for(microseconds(100));
    }
    // The worker catches up before the folder goes, or its last writes would fail and say so.
    LogFile(home.filePath(QStringLiteral("Flipmote/diag.log")), log).linesAddedBy([] {});
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[size_t(q * double(times.size() - 1))]; };
    std::printf("diag     n=%zu  median %.1f us  p99 %.1f us  max %.1f us  (target: median <= 20 us)\n", times.size(),
                at(0.5), at(0.99), times.back());
    return 0;
}
