/*
 * Checks the two decisions about which Bluetooth adapter to serve on, with plain values and no
 * bus. AdapterWatch::pick selects one from the adapters that are known, and adapterChoice reads
 * the adapter named by a user. Each _data method fills a table, and Qt Test runs the method of the
 * same name once per row. The rows for pick show the precedence: an explicit choice comes before
 * the preferred address, that before the current adapter, and that before the first usable one by
 * path.
 */
#include "bluez/adapterwatch.h"
#include "bluez/bluezperipheral.h"

#include <QTest>

using Adapters = QMap<QString, Bluez::AdapterWatch::Adapter>;

namespace {

// An adapter is usable in these rows only with all three interfaces. One that has just
// org.bluez.Adapter1, as in adapterOnly, can neither publish a service nor advertise and is passed
// over.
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
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        // An adapter is given as its interfaces, its address and a flag. The row in which the flag
        // is false still expects that adapter to be picked.
        const Adapters both{{hci0, {complete, a0, true}}, {hci1, {complete, a1, true}}};
        QTest::newRow("none") << Adapters() << QString() << QString() << QString() << QString();
        QTest::newRow("only one lacks the managers")
            << Adapters{{hci0, {adapterOnly, a0, true}}} << QString() << QString() << QString() << QString();
        QTest::newRow("first by path") << both << QString() << QString() << QString() << hci0;
        QTest::newRow("stays with the current one") << both << hci1 << QString() << QString() << hci1;
        // After a bluetoothd restart the other adapter may be announced first: go back.
        QTest::newRow("back to the preferred one") << both << hci1 << a0 << QString() << hci0;
        QTest::newRow("preferred one not ready yet")
            << Adapters{{hci0, {adapterOnly, a0, true}}, {hci1, {complete, a1, true}}} << hci1 << a0 << QString()
            << hci1;
        QTest::newRow("preferred one gone")
            << Adapters{{hci1, {complete, a1, false}}} << QString() << a0 << QString() << hci1;
        // Staying with the current adapter holds only while it is usable, so here the choice moves
        // on to hci1.
        QTest::newRow("current one lost its managers")
            << Adapters{{hci0, {adapterOnly, a0, true}}, {hci1, {complete, a1, true}}} << hci0 << QString() << QString()
            << hci1;
        // Chosen on the command line: that adapter or none, whatever else is there.
        QTest::newRow("chosen by name") << both << hci0 << a0 << QStringLiteral("hci1") << hci1;
        QTest::newRow("chosen by address") << both << QString() << QString() << a1 << hci1;
        QTest::newRow("chosen one absent")
            << Adapters{{hci0, {complete, a0, true}}} << QString() << QString() << QStringLiteral("hci1") << QString();
        QTest::newRow("chosen one lacks the managers")
            << Adapters{{hci0, {complete, a0, true}}, {hci1, {adapterOnly, a1, true}}} << QString() << QString() << a1
            << QString();
        // The chosen name has to equal the last part of the path. hci11 merely begins with hci1,
        // so nothing is picked.
        QTest::newRow("a name is not a suffix") << Adapters{{QStringLiteral("/org/bluez/hci11"), {complete, a1, true}}}
                                                << QString() << QString() << QStringLiteral("hci1") << QString();
    }
    void pick()
    {
        QFETCH(Adapters, adapters);
        QFETCH(QString, current);
        QFETCH(QString, preferred);
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        QCOMPARE(Bluez::AdapterWatch::pick(adapters, current, preferred, chosen), expected);
    }

    void adapterChoice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("name") << "hci1"
                              << "hci1";
        // An address is accepted in either case and comes back in upper case.
        QTest::newRow("address, lower case") << "00:aa:00:00:00:01" << a1;
        QTest::newRow("address") << a1 << a1;
        QTest::newRow("no number") << "hci"
                                   << "";
        QTest::newRow("another kind of interface") << "wlan0"
                                                   << "";
        QTest::newRow("object path") << "/org/bluez/hci0"
                                     << "";
        QTest::newRow("short address") << "00:AA:00:00:00"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
        // Taken as written: nothing before or after, not even a line feed.
        QTest::newRow("name, line feed after") << "hci0\n"
                                               << "";
        QTest::newRow("name, space after") << "hci0 "
                                           << "";
        QTest::newRow("name, space before") << " hci0"
                                            << "";
        // The last character is an Arabic-Indic three. Unicode calls it a digit, but a name may
        // hold 0 to 9 alone, so a check by Unicode class would let it through.
        QTest::newRow("name, another digit") << "hci٣"
                                             << "";
        // A zero may stand alone, as in hci0, but may not lead: hci01 would be a second spelling
        // of hci1.
        QTest::newRow("name, leading zero") << "hci01"
                                            << "";
        QTest::newRow("name, zero") << "hci0"
                                    << "hci0";
        QTest::newRow("name, three digits") << "hci255"
                                            << "hci255";
        QTest::newRow("name, four digits") << "hci1000"
                                           << "";
        QTest::newRow("address, line feed after") << a1 + "\n"
                                                  << "";
    }
    void adapterChoice()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // A refused text gives an optional without a value, which is turned into the empty string
        // that the table uses for it.
        QCOMPARE(Bluez::adapterChoice(text).value_or(QString()), expected);
    }
};

QTEST_GUILESS_MAIN(TestAdapterChoice)
#include "test_adapterchoice.moc"
