#include "bluez/adapterwatch.h"

#include <QTest>

using Adapters = QMap<QString, Bluez::AdapterWatch::Adapter>;

namespace {

const QSet<QString> complete{QStringLiteral("org.bluez.Adapter1"), QStringLiteral("org.bluez.GattManager1"),
                             QStringLiteral("org.bluez.LEAdvertisingManager1")};
const QSet<QString> adapterOnly{QStringLiteral("org.bluez.Adapter1")};
const QString a0 = QStringLiteral("00:AA:00:00:00:00");
const QString a1 = QStringLiteral("00:AA:00:00:00:01");
const QString hci0 = QStringLiteral("/org/bluez/hci0");
const QString hci1 = QStringLiteral("/org/bluez/hci1");

} // namespace

class TestAdapterChoice : public QObject
{
    Q_OBJECT

private slots:
    void pick_data()
    {
        QTest::addColumn<Adapters>("adapters");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("expected");
        const Adapters both{{hci0, {complete, a0, true}}, {hci1, {complete, a1, true}}};
        QTest::newRow("none") << Adapters() << QString() << QString() << QString();
        QTest::newRow("only one lacks the managers") << Adapters{{hci0, {adapterOnly, a0, true}}} << QString()
                                                     << QString() << QString();
        QTest::newRow("first by path") << both << QString() << QString() << hci0;
        QTest::newRow("stays with the current one") << both << hci1 << QString() << hci1;
        // After a bluetoothd restart the other adapter may be announced first: go back.
        QTest::newRow("back to the preferred one") << both << hci1 << a0 << hci0;
        QTest::newRow("preferred one not ready yet")
            << Adapters{{hci0, {adapterOnly, a0, true}}, {hci1, {complete, a1, true}}} << hci1 << a0 << hci1;
        QTest::newRow("preferred one gone") << Adapters{{hci1, {complete, a1, false}}} << QString() << a0 << hci1;
        QTest::newRow("current one lost its managers")
            << Adapters{{hci0, {adapterOnly, a0, true}}, {hci1, {complete, a1, true}}} << hci0 << QString() << hci1;
    }
    void pick()
    {
        QFETCH(Adapters, adapters);
        QFETCH(QString, current);
        QFETCH(QString, preferred);
        QFETCH(QString, expected);
        QCOMPARE(Bluez::AdapterWatch::pick(adapters, current, preferred), expected);
    }
};

QTEST_GUILESS_MAIN(TestAdapterChoice)
#include "test_adapterchoice.moc"
