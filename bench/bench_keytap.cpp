// Run: cmake --build build-inj --target bench_keytap && build-inj/bench/bench_keytap
// (starts its own Xvfb; needs the xvfb package)
//
// Measures, through XTEST on a private Xvfb:
//   tap      the calling-thread time of the injector's tap (both reads, source, two posts, log line)
//   arrival  the delay from calling tap to the KeyPress arriving in another X client
#include "diag/diag.h"
#include "fakes/xkeyrecorder.h"
#include "fakes/xvfbserver.h"
#include "injector/injectorplatform.h"
#include "injector/keyinjector.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace std::chrono;

namespace {

void report(const char *name, std::vector<double> microseconds, const char *target)
{
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double q) { return microseconds[size_t(q * double(microseconds.size() - 1))]; };
    std::printf("%-8s n=%zu  median %.1f us  p99 %.1f us  max %.1f us  (target: %s)\n", name, microseconds.size(),
                at(0.5), at(0.99), microseconds.back(), target);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    XvfbServer server;
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", server.display());
    // As the program has them: its log, and the system layer, never destroyed.
    Diag::FileLog log;
    static KeyInjector::Platform *const keyLayer = KeyInjector::makeSystemPlatform().release();
    KeyInjector::Injector injector(*keyLayer, log);
    XKeyRecorder window;
    if (!window.open(server.display()) || !injector.preflightPost()) {
        std::fprintf(stderr, "no usable display\n");
        return 1;
    }
    if (injector.isTrusted())
        std::fprintf(stderr, "note: /dev/uinput is writable, so tap goes through uinput, not XTEST\n");

    constexpr int presses = 2000;
    std::vector<double> tapTimes;
    std::vector<double> arrivalTimes;
    for (int i = 0; i < presses; ++i) {
        const auto start = steady_clock::now();
        injector.tap(KeyInjector::rightArrow);
        const auto returned = steady_clock::now();
        steady_clock::time_point arrival;
        if (!window.waitForPress(milliseconds(2000), &arrival)) {
            std::fprintf(stderr, "press %d never arrived\n", i);
            return 1;
        }
        tapTimes.push_back(duration<double, std::micro>(returned - start).count());
        arrivalTimes.push_back(duration<double, std::micro>(arrival - start).count());
    }
    report("tap", tapTimes, "median <= 150 us");
    report("arrival", arrivalTimes, "median <= 500 us");

    return 0;
}
