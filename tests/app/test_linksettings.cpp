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

    // The file is untrusted: anything that can write the user's folder may have written it. What
    // the helper would not take is ignored, in one line for the log that shows no control bytes.
    void whatCannotBeARangeIsNotPutBack_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("noteHas"); // empty: nothing to say, the range is kept
        QTest::newRow("below 7.5 ms") << QByteArray("lowLatency=fast\nsavedMin=5\nsavedMax=12\n") << "fast"
                                      << "savedMin=5 savedMax=12 is no range";
        QTest::newRow("min above max") << QByteArray("lowLatency=fast\nsavedMin=40\nsavedMax=24\n") << "fast"
                                       << "savedMin=40 savedMax=24";
        QTest::newRow("not numbers") << QByteArray("lowLatency=fast\nsavedMin=a\nsavedMax=b\n") << "fast"
                                     << "savedMin=a savedMax=b";
        QTest::newRow("too large") << QByteArray("lowLatency=fast\nsavedMin=24\nsavedMax=70000\n") << "fast"
                                   << "savedMax=70000";
        QTest::newRow("above 4 s") << QByteArray("lowLatency=off\nsavedMin=24\nsavedMax=3201\n") << "off"
                                   << "savedMax=3201";
        QTest::newRow("half") << QByteArray("lowLatency=fast\nsavedMin=24\n") << "fast"
                              << "savedMin=24 savedMax=";
        QTest::newRow("negative") << QByteArray("lowLatency=apple\nsavedMin=-6\nsavedMax=12\n") << "apple"
                                  << "savedMin=-6";
        QTest::newRow("an escape sequence") << QByteArray("lowLatency=\x1b[2J\x1b]0;owned\x07\n") << "off"
                                            << "lowLatency=?[2J?]0;owned? is no choice";
        QTest::newRow("an unknown choice") << QByteArray("lowLatency=turbo\n") << "off"
                                           << "lowLatency=turbo";
        // The helper would take these; whether they are put back is the switch's business.
        QTest::newRow("4 s, both") << QByteArray("lowLatency=off\nsavedMin=3200\nsavedMax=3200\n") << "off"
                                   << "";
    }
    void whatCannotBeARangeIsNotPutBack()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, choice);
        QFETCH(QString, noteHas);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("link.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QString note;
        const LinkSettings read = LinkSettings::load(path, &note);
        QCOMPARE(LinkTuning::nameOf(read.choice), choice);
        QCOMPARE(read.saved.has_value(), noteHas.isEmpty());
        if (noteHas.isEmpty()) {
            QCOMPARE(note, QString());
            return;
        }
        QVERIFY2(note.startsWith(path) && note.contains(noteHas), qPrintable(note));
        for (const QChar c : note)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(note));
    }

    // Written for the user alone whatever the umask; found open to others, closed to them once.
    void theFileIsTheUsersAlone()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Flipmote"));
        const QString path = folder + QStringLiteral("/link.conf");
        const mode_t umask = ::umask(0);
        const auto modeOf = [](const QString &p) {
            struct stat status;
            return ::stat(QFile::encodeName(p).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        };
        const bool saved = LinkSettings{LinkTuning::Choice::fast, LinkRange{24, 40}}.save(path);
        ::umask(umask);
        QVERIFY(saved);
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(path), 0600);

        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        QString note;
        const LinkSettings read = LinkSettings::load(path, &note);
        QCOMPARE(read.saved, std::optional<LinkRange>({24, 40}));
        QVERIFY2(note.contains(QStringLiteral("mode 0644")), qPrintable(note));
        QCOMPARE(modeOf(path), 0600);
        LinkSettings::load(path, &note);
        QCOMPARE(note, QString());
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
