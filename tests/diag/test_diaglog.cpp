#include "diag/diag.h"
#include "fakes/logfile.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using KeyInjector::diag;

// One process, cases in order: the log's folder is made by the first line only, so the
// cases run from a fresh home to a removed folder.
class TestDiagLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_folder = m_home.filePath(QStringLiteral("data/nested/Flipmote"));
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data/nested")).toLocal8Bit());
        m_log = std::make_unique<LogFile>(m_folder + QStringLiteral("/diag.log"));
    }

    void firstLineCreatesFolderAndFile()
    {
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("data"))));
        diag(QStringLiteral("first"));
        QTRY_VERIFY(m_log->bytes().endsWith("  first\n"));
        QVERIFY(QFileInfo(m_folder).isDir());

        diag(QStringLiteral("second"));
        QTRY_VERIFY(m_log->bytes().endsWith("  second\n"));
        const QByteArray bytes = m_log->bytes();
        // Exactly two lines, no byte-order mark, each "HH:mm:ss.SSS" + two spaces + message.
        static const QRegularExpression exact(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  first\\n"
                                                             "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  second\\n$"));
        QVERIFY2(exact.match(QString::fromLatin1(bytes)).hasMatch(), bytes.constData());
    }

    void removedFileIsCreatedAgain()
    {
        QVERIFY(QFile::remove(m_log->path()));
        diag(QStringLiteral("again"));
        QTRY_VERIFY(QFileInfo::exists(m_log->path()));
        QTRY_COMPARE(LogFile::messagesOf(m_log->bytes()), QStringList{QStringLiteral("again")});
    }

    void failedLineIsDroppedAndNextOneTriesAgain()
    {
        // A directory in the file's place fails every open, even for root.
        QVERIFY(QFile::remove(m_log->path()));
        QVERIFY(QDir().mkdir(m_log->path()));
        diag(QStringLiteral("dropped"));
        QTest::qWait(300);
        QVERIFY(QDir(m_log->path()).removeRecursively());
        diag(QStringLiteral("kept"));
        QTRY_COMPARE(LogFile::messagesOf(m_log->bytes()), QStringList{QStringLiteral("kept")});
    }

    void messagesAreStoredUnchanged_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("stored");

        QTest::newRow("chinese") << QStringLiteral("tap 发出  AX=true  CGPreflight=false  key=124")
                                 << QByteArray("tap \xE5\x8F\x91\xE5\x87\xBA  AX=true  CGPreflight=false  key=124");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("line feed inside") << QStringLiteral("one\ntwo") << QByteArray("one\ntwo");
        QTest::newRow("nothing escaped") << QStringLiteral("\t\\ \"%1\" é") << QByteArray("\t\\ \"%1\" \xC3\xA9");
    }

    void messagesAreStoredUnchanged()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, stored);
        const QByteArray added = m_log->bytesAddedBy([&] { diag(message); });
        QCOMPARE(added.size(), 12 + 2 + stored.size() + 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))
                         .match(QString::fromLatin1(added.left(12)))
                         .hasMatch(),
                 added.constData());
        QCOMPARE(added.mid(12), "  " + stored + "\n");
    }

    void lineThatIsNotUnicodeIsDropped()
    {
        const QString loneSurrogate(QChar(0xD800));
        QCOMPARE(m_log->bytesAddedBy([&] { diag(QStringLiteral("bad ") + loneSurrogate); }), QByteArray());
    }

    void quickLinesKeepTheirOrder()
    {
        constexpr int count = 10000;
        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("line %1").arg(i);
        const QStringList lines = m_log->linesAddedBy([&] {
            for (const QString &each : std::as_const(expected))
                diag(each);
        });
        QCOMPARE(lines, expected);
    }

    // Last: the folder is made once per process, so after this no line can land.
    void removedFolderStaysGoneUntilRestart()
    {
        QVERIFY(QDir(m_folder).removeRecursively());
        diag(QStringLiteral("lost"));
        QTest::qWait(500);
        QVERIFY(!QFileInfo::exists(m_folder));
    }

private:
    QTemporaryDir m_home;
    QString m_folder;
    std::unique_ptr<LogFile> m_log;
};

QTEST_GUILESS_MAIN(TestDiagLog)
#include "test_diaglog.moc"
