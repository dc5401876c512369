// One start of the program as far as the single instance goes, on the session bus it is given:
// it prints what claim() decided and how many milliseconds that took; the first start stays and
// prints "shown" each time a later one asks for its panel.
#include "app/singleinstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(QDBusConnection::sessionBus());
    QElapsedTimer clock;
    clock.start();
    const SingleInstance::Claim claim = instance.claim();
    const char *const words[] = {"first", "unguarded", "handedOver", "silent", "foreign"};
    std::printf("%s %lld\n", words[int(claim)], clock.elapsed());
    std::fflush(stdout);
    if (claim != SingleInstance::Claim::first)
        return 0;
    QObject::connect(&instance, &SingleInstance::activated, [] {
        std::puts("shown");
        std::fflush(stdout);
    });
    return app.exec();
}
