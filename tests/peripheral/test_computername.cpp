#include "peripheral/computername.h"

#include <QTest>

class TestComputerName : public QObject
{
    Q_OBJECT

private slots:
    void deviceInfoValue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("spaces removed") << "Office Desk 2" << QByteArray("OfficeDesk2");
        QTest::newRow("21 ASCII") << "abcdefghij klmnopqrstu" << QByteArray("abcdefghijklmnopqrst");
        QTest::newRow("7 Chinese") << "一二三四五六七" << QString("一二三四五六").toUtf8();
        QTest::newRow("other white space stays") << "a\tb" << QByteArray("a\tb");
        QTest::newRow("all spaces: the host name") << "    " << QByteArray("lab-pc");
        QTest::newRow("empty: the host name") << "" << QByteArray("lab-pc");
        // A longer character after a stop is not tried: the cut is at the first that does not fit.
        QTest::newRow("stop at first misfit")
            << QString("abcdefghijklmnopqr") + "中" + "x" << QByteArray("abcdefghijklmnopqr");
        // A flag is one character of 8 bytes: it is kept whole or not at all.
        QTest::newRow("grapheme kept whole") << QString("abcdefghijklmn") + "🇨🇳" << (QByteArray("abcdefghijklmn"));
        QTest::newRow("combining mark stays with base")
            << QString("abcdefghijklmnopqre\u0301") << QByteArray("abcdefghijklmnopqr");
    }
    void deviceInfoValue()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, value);
        const QByteArray got = ComputerName::deviceInfoValue(name, QStringLiteral("lab-pc"));
        QCOMPARE(got, value);
        QVERIFY(got.size() <= 20);
    }

    // Nothing to go by at all: a plain word, never another platform's name.
    void lastFallbackIsNeutral()
    {
        QCOMPARE(ComputerName::deviceInfoValue(QStringLiteral("  "), QString()), QByteArray("Computer"));
        QCOMPARE(ComputerName::deviceInfoValue(QString(), QStringLiteral("   ")), QByteArray("Computer"));
    }
};

QTEST_GUILESS_MAIN(TestComputerName)
#include "test_computername.moc"
