// The low-latency choice as kept between runs: what is written reads back, and whatever else
// the user's folder holds in the file's place reads as off without blocking or being replaced.
#include "app/linksettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestLinkSettings : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheChoiceAndTheRangeToPutBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Flipmote/link.conf"));
        const LinkSettings kept{LinkTuning::Choice::apple, LinkRange{16, 32}};
        QVERIFY(kept.save(path));
        const LinkSettings back = LinkSettings::load(path);
        QCOMPARE(back.choice, LinkTuning::Choice::apple);
        QCOMPARE(back.saved, std::optional<LinkRange>({16, 32}));
        const LinkSettings off{LinkTuning::Choice::off, std::nullopt};
        QVERIFY(off.save(path));
        QCOMPARE(LinkSettings::load(path).choice, LinkTuning::Choice::off);
        QVERIFY(!LinkSettings::load(path).saved);
    }

    void whatCannotBeARangeIsNotPutBack_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("below 7.5 ms") << QByteArray("lowLatency=fast\nsavedMin=5\nsavedMax=12\n");
        QTest::newRow("min above max") << QByteArray("lowLatency=fast\nsavedMin=40\nsavedMax=24\n");
        QTest::newRow("not numbers") << QByteArray("lowLatency=fast\nsavedMin=a\nsavedMax=b\n");
        QTest::newRow("too large") << QByteArray("lowLatency=fast\nsavedMin=24\nsavedMax=70000\n");
        QTest::newRow("half") << QByteArray("lowLatency=fast\nsavedMin=24\n");
    }
    void whatCannotBeARangeIsNotPutBack()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("link.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        const LinkSettings read = LinkSettings::load(path);
        QCOMPARE(read.choice, LinkTuning::Choice::fast);
        QVERIFY(!read.saved);
    }

    void aFifoInItsPlaceIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("link.conf"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Returns at once (a FIFO read would wait for a writer) and replaces nothing.
        QCOMPARE(LinkSettings::load(path).choice, LinkTuning::Choice::off);
        const LinkSettings fast{LinkTuning::Choice::fast, std::nullopt};
        QVERIFY(!fast.save(path));
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }
};

QTEST_GUILESS_MAIN(TestLinkSettings)
#include "test_linksettings.moc"
