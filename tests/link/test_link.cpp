/*
 * Checks the byte protocol a remote speaks: the four UUIDs, the one-byte commands, the extras
 * values, and the two helpers that write identifiers and times as text. A slot ending in _data
 * fills a table, and Qt Test runs the slot of the same name once per row, where QFETCH reads the
 * columns by name. Commands are decoded from the first byte whatever follows, while an extras
 * value is accepted at its operation's exact length, and the byte values of the two do not
 * overlap. The cases share no state, so each can run alone.
 */
#include "diag/diag.h"
#include "link/remotelink.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTime>

using Cmd = std::optional<RemoteCommand>;
// Test columns are stored by meta type, which this declaration supplies. An empty Cmd is the
// expected value for bytes that are no command.
Q_DECLARE_METATYPE(Cmd)
using Extra = std::optional<RemoteExtra>;
Q_DECLARE_METATYPE(Extra)

class TestLink : public QObject
{
    Q_OBJECT

private slots:
    // What the remote apps look for, byte for byte: a changed or duplicated UUID loses every
    // remote in the field.
    void uuidsAreTheOnesTheRemotesKnow_data()
    {
        QTest::addColumn<QUuid>("uuid");
        QTest::addColumn<QString>("canonical");
        // The four values differ only in the first group, 6E1C0001 to 6E1C0004, so a row copied
        // without changing that digit is easy to overlook.
        QTest::newRow("service") << RemoteLink::service() << QStringLiteral("6E1C0001-3A42-4E8B-9F27-1C0A5B7D2E10");
        QTest::newRow("command") << RemoteLink::command() << QStringLiteral("6E1C0002-3A42-4E8B-9F27-1C0A5B7D2E10");
        QTest::newRow("device info") << RemoteLink::deviceInfo()
                                     << QStringLiteral("6E1C0003-3A42-4E8B-9F27-1C0A5B7D2E10");
        QTest::newRow("extras") << RemoteLink::extras() << QStringLiteral("6E1C0004-3A42-4E8B-9F27-1C0A5B7D2E10");
    }
    void uuidsAreTheOnesTheRemotesKnow()
    {
        QFETCH(QUuid, uuid);
        QFETCH(QString, canonical);
        QCOMPARE(centralIdentifierString(uuid), canonical);
        const QList<QUuid> all{RemoteLink::service(), RemoteLink::command(), RemoteLink::deviceInfo(),
                               RemoteLink::extras()};
        // A UUID used for two purposes would be counted twice here, even if both rows of the table
        // agreed with the code.
        QCOMPARE(all.count(uuid), 1);
        QCOMPARE(QByteArray(RemoteLink::deviceName), QByteArray("Flipmote"));
    }

    void decodesFirstByteOnly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Cmd>("expected");
        QTest::newRow("empty") << QByteArray() << Cmd();
        // The length is passed because QByteArray stops at the first zero byte otherwise, and this
        // row would repeat the empty one.
        QTest::newRow("0x00") << QByteArray("\x00", 1) << Cmd();
        QTest::newRow("0x06") << QByteArray("\x06") << Cmd();
        QTest::newRow("0xff") << QByteArray("\xff") << Cmd();
        QTest::newRow("next") << QByteArray("\x01") << Cmd(RemoteCommand::next);
        // The tail starts with 0x01, itself a command, so a decoder that looked past the first
        // byte would answer next.
        QTest::newRow("previous+tail") << QByteArray("\x02\x01\x00", 3) << Cmd(RemoteCommand::previous);
        QTest::newRow("start") << QByteArray("\x03") << Cmd(RemoteCommand::startPresentation);
        QTest::newRow("end") << QByteArray("\x04") << Cmd(RemoteCommand::endPresentation);
        QTest::newRow("ping") << QByteArray("\x05") << Cmd(RemoteCommand::ping);
    }
    void decodesFirstByteOnly()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Cmd, expected);
        QCOMPARE(RemoteCommand::fromData(bytes), expected);
    }

    void sliceDecodesByItsOwnFirstByte()
    {
        const QByteArray whole("\x01\x04\x02", 3);
        // The slice holds 04 02, so the answer is endPresentation and not the next that byte 01 of
        // the whole array stands for. Slicing at 3, the array's size, is allowed and leaves an
        // empty view.
        QCOMPARE(RemoteCommand::fromData(QByteArrayView(whole).sliced(1)), Cmd(RemoteCommand::endPresentation));
        QCOMPARE(RemoteCommand::fromData(QByteArrayView(whole).sliced(3)), Cmd());
    }

    void rawValuesAndOrder()
    {
        const auto all = RemoteCommand::allCases();
        for (int i = 0; i < int(all.size()); ++i) {
            QCOMPARE(int(all[i].rawValue()), i + 1);
            QCOMPARE(RemoteCommand::fromRawValue(quint8(i + 1)), Cmd(all[i]));
        }
        // As a key of a set or a hash, each command is found under its own value and no other.
        const QSet<RemoteCommand> keys(all.begin(), all.end());
        QCOMPARE(keys.size(), qsizetype(all.size()));
        // From 0 to 6 the loop takes in one value on each side of the valid 1 to 5. The && keeps
        // an empty optional from being dereferenced.
        for (quint8 raw = 0; raw <= 6; ++raw) {
            const Cmd command = RemoteCommand::fromRawValue(raw);
            QCOMPARE(command && keys.contains(*command), raw >= 1 && raw <= 5);
            QCOMPARE(command && QSet<RemoteCommand>{RemoteCommand::next}.contains(*command), raw == 1);
        }
        QCOMPARE(RemoteCommand::fromRawValue(0), Cmd());
        QCOMPARE(RemoteCommand::fromRawValue(6), Cmd());
    }

    // Untrusted bytes: the whole value must be one operation of exactly its length.
    void extrasDecodeTheWholeValue_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Extra>("expected");
        QTest::newRow("black") << QByteArray("\x10") << Extra(RemoteExtra::key(RemoteExtra::blackScreen));
        QTest::newRow("white") << QByteArray("\x11") << Extra(RemoteExtra::key(RemoteExtra::whiteScreen));
        QTest::newRow("first") << QByteArray("\x12") << Extra(RemoteExtra::key(RemoteExtra::firstSlide));
        QTest::newRow("last") << QByteArray("\x13") << Extra(RemoteExtra::key(RemoteExtra::lastSlide));
        QTest::newRow("from the beginning")
            << QByteArray("\x14") << Extra(RemoteExtra::key(RemoteExtra::startFromBeginning));
        QTest::newRow("from the current slide")
            << QByteArray("\x15") << Extra(RemoteExtra::key(RemoteExtra::startFromCurrent));
        // The bytes after 0x20 are signed, x first: 0xfb is 251 unsigned and 251 - 256 = -5, which
        // is upwards.
        QTest::newRow("pointer right, up") << QByteArray("\x20\x05\xfb") << Extra(RemoteExtra::move(5, -5));
        QTest::newRow("pointer extremes") << QByteArray("\x20\x80\x7f") << Extra(RemoteExtra::move(-128, 127));
        QTest::newRow("pointer still") << QByteArray("\x20\x00\x00", 3) << Extra(RemoteExtra::move(0, 0));
        QTest::newRow("empty") << QByteArray() << Extra();
        QTest::newRow("pointer without its bytes") << QByteArray("\x20") << Extra();
        QTest::newRow("pointer with one byte") << QByteArray("\x20\x01") << Extra();
        QTest::newRow("pointer with a byte more") << QByteArray("\x20\x01\x01\x01") << Extra();
        // A command may carry a tail, an extras key may not: two bytes where the key's length is 1
        // decode to nothing.
        QTest::newRow("key with a tail") << QByteArray("\x10\x00", 2) << Extra();
        QTest::newRow("a command byte") << QByteArray("\x01") << Extra();
        QTest::newRow("between the keys and the pointer") << QByteArray("\x16") << Extra();
        QTest::newRow("0x00") << QByteArray("\x00", 1) << Extra();
        QTest::newRow("0xff") << QByteArray("\xff") << Extra();
        // The first byte is a valid key, so the length alone has to reject this value.
        QTest::newRow("512 bytes") << QByteArray(512, '\x10') << Extra();
    }
    void extrasDecodeTheWholeValue()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Extra, expected);
        QCOMPARE(RemoteExtra::fromData(bytes), expected);
    }

    void extrasLengths()
    {
        const auto all = RemoteExtra::allOperations();
        for (int i = 0; i < int(all.size()); ++i) {
            QCOMPARE(RemoteExtra::lengthOf(all[i]), all[i] == RemoteExtra::pointer ? 3 : 1);
            // No extras byte is also a command: a remote that mixes up the two gets nothing.
            QCOMPARE(RemoteCommand::fromRawValue(all[i]), Cmd());
        }
        // 0x16 follows the last key, 0x15, and belongs to no operation, so its length is 0.
        QCOMPARE(RemoteExtra::lengthOf(0x16), 0);
        QVERIFY(!RemoteExtra::isOperation(0x01));
    }

    void identifierStringIsUpperCaseCanonical()
    {
        const QUuid id(QStringLiteral("{a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d}"));
        QCOMPARE(centralIdentifierString(id), QStringLiteral("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"));
    }

    void timestampIsLocalTimeOfDayWithMilliseconds()
    {
        // The clock is read on both sides of the call, because the exact time of the stamp cannot
        // be known. All three have milliseconds, so equal values pass.
        const QTime before = QTime::currentTime();
        const QString stamp = Diag::timestamp();
        const QTime after = QTime::currentTime();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$")).match(stamp).hasMatch(),
                 qPrintable(stamp));
        const QTime parsed = QTime::fromString(stamp, QStringLiteral("HH:mm:ss.zzz"));
        QVERIFY(parsed.isValid());
        // Around midnight the window wraps; otherwise the stamp lies between the two reads.
        if (before <= after)
            QVERIFY(before <= parsed && parsed <= after);
    }
};

// The guiless main creates a QCoreApplication, so these cases need no display.
QTEST_GUILESS_MAIN(TestLink)
#include "test_link.moc"
