// The BlueZ back end started with no system bus to be found, which then appears. Its own
// program: libdbus reads the system bus address once per process.
#include "bluez/bluezperipheral.h"
#include "fakes/fakebluez.h"
#include "fakes/recordingdelegate.h"
#include "fakes/recordinglog.h"

#include <QtTest>

class TestBluezStartup : public QObject
{
    Q_OBJECT

private slots:
    void noSystemBusUntilItComes()
    {
        // Where the bus will listen, before it does.
        PrivateSystemBus bus;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(bus.socketPath()));
        QVERIFY(!QFile::exists(bus.socketPath()));

        RecordingDelegate delegate({}, {});
        delegate.publish = false;
        RecordingLog log;
        const std::unique_ptr<Bt::PeripheralManager> manager = Bluez::makePeripheralManager(delegate, log);
        QCOMPARE(manager->state(), int(Bt::stateNoSystemBus));
        QVERIFY(delegate.states.isEmpty()); // never from inside the factory
        QTRY_COMPARE_WITH_TIMEOUT(delegate.states, QList<int>{Bt::stateNoSystemBus}, 5000);
        // Once, not at every attempt to connect (the first comes after a second).
        QTest::qWait(1500);
        QCOMPARE(delegate.states, QList<int>{Bt::stateNoSystemBus});

        QString error;
        QVERIFY2(bus.start(&error), qPrintable(error));
        auto fake = std::make_unique<FakeBluez>(bus.address());
        QVERIFY2(fake->start(&error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(!delegate.states.isEmpty() && delegate.states.constLast() == Bt::statePoweredOn,
                                 30000);
        QCOMPARE(delegate.states.count(Bt::stateNoSystemBus), 1);

        // And again when it goes.
        fake.reset();
        bus.stop();
        QTRY_COMPARE_WITH_TIMEOUT(delegate.states.constLast(), int(Bt::stateNoSystemBus), 10000);
        QCOMPARE(manager->state(), int(Bt::stateNoSystemBus));
    }
};

QTEST_GUILESS_MAIN(TestBluezStartup)
#include "test_bluezstartup.moc"
