#include "diag/diag.h"
#include "fakes/filesizelimit.h"
#include "fakes/logfile.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// What the log says on standard error, from its writer thread. Asked to, it keeps the writer
// in its first message until released, as a standard error that nobody reads would.
class Warnings
{
public:
    explicit Warnings(bool holdFirst = false)
    {
        s_hold = holdFirst;
        s_held = false;
        s_messages.clear();
        s_previous = qInstallMessageHandler(&Warnings::handle);
    }
    ~Warnings()
    {
        release();
        qInstallMessageHandler(s_previous);
    }
    QStringList said() const
    {
        const std::lock_guard lock(s_mutex);
        return s_messages;
    }
    bool holding() const
    {
        const std::lock_guard lock(s_mutex);
        return s_held;
    }
    void release()
    {
        {
            const std::lock_guard lock(s_mutex);
            s_hold = false;
        }
        s_changed.notify_all();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (!context.category || qstrcmp(context.category, "flipmote.diag") != 0) {
            if (s_previous)
                s_previous(type, context, message);
            return;
        }
        std::unique_lock lock(s_mutex);
        s_messages << message;
        if (s_messages.size() == 1 && s_hold) {
            s_held = true;
            s_changed.notify_all();
            s_changed.wait(lock, [] { return !s_hold; });
        }
    }
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline QStringList s_messages;
    static inline bool s_hold = false;
    static inline bool s_held = false;
    static inline QtMessageHandler s_previous = nullptr;
};

enum class Breakage { directory, fifo, linkToFifo, folderIsAFile, diskFull };
Q_DECLARE_METATYPE(Breakage)

// One log, cases in order: the log's folder is made by its first line only, so the cases run
// from a fresh home to a removed folder.
class TestDiagLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Whatever the umask, the log is the user's alone.
        ::umask(0);
        m_folder = m_home.filePath(QStringLiteral("data/nested/Flipmote"));
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data/nested")).toLocal8Bit());
        m_fileLog = std::make_unique<Diag::FileLog>();
        m_log = std::make_unique<LogFile>(m_folder + QStringLiteral("/diag.log"), *m_fileLog);
    }

    void firstLineCreatesFolderAndFile()
    {
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("data"))));
        diag(QStringLiteral("first"));
        QTRY_VERIFY(m_log->bytes().endsWith("  first\n"));
        QVERIFY(QFileInfo(m_folder).isDir());
        QCOMPARE(modeOf(m_folder), 0700);
        QCOMPARE(modeOf(m_home.filePath(QStringLiteral("data"))), 0700);
        QCOMPARE(modeOf(m_log->path()), 0600);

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

        QTest::newRow("chinese") << QStringLiteral("tap 发出  uinput=true  XTEST=false  key=KEY_RIGHT")
                                 << QByteArray("tap \xE5\x8F\x91\xE5\x87\xBA  uinput=true  XTEST=false  key=KEY_RIGHT");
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

    void failingLogIsToldOnce_data()
    {
        QTest::addColumn<Breakage>("breakage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("directory") << Breakage::directory << QStringLiteral("a directory is in its place");
        QTest::newRow("FIFO") << Breakage::fifo << QStringLiteral("a FIFO is in its place");
        QTest::newRow("link to a FIFO") << Breakage::linkToFifo << QStringLiteral("a FIFO is in its place");
        QTest::newRow("folder is a file") << Breakage::folderIsAFile << QStringLiteral("Not a directory");
        QTest::newRow("disk full") << Breakage::diskFull << QStringLiteral("File too large");
    }
    void failingLogIsToldOnce()
    {
        QFETCH(Breakage, breakage);
        QFETCH(QString, reason);
        const QString fifo = breakage == Breakage::linkToFifo ? m_home.filePath(QStringLiteral("fifo")) : m_log->path();
        std::unique_ptr<FileSizeLimit> limit;
        const auto breakIt = [&] {
            switch (breakage) {
            case Breakage::directory:
                QFile::remove(m_log->path());
                QVERIFY(QDir().mkdir(m_log->path()));
                break;
            case Breakage::fifo:
            case Breakage::linkToFifo:
                QFile::remove(m_log->path());
                QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
                if (fifo != m_log->path())
                    QVERIFY(QFile::link(fifo, m_log->path()));
                break;
            case Breakage::folderIsAFile: {
                QVERIFY(QDir(m_folder).removeRecursively());
                QFile file(m_folder);
                QVERIFY(file.open(QIODevice::WriteOnly));
                break;
            }
            case Breakage::diskFull:
                limit = std::make_unique<FileSizeLimit>(QFileInfo(m_log->path()).size());
                break;
            }
        };
        const auto mend = [&] {
            limit.reset();
            if (QFileInfo(m_folder).isFile())
                QFile::remove(m_folder);
            QDir().mkpath(m_folder);
            if (QFileInfo::exists(fifo)) {
                // A writer blocked opening the FIFO gets its reader and goes on.
                const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                QTest::qWait(100);
                ::close(reader);
                QFile::remove(fifo);
            }
            ::unlink(QFile::encodeName(m_log->path()).constData());
            QDir(m_log->path()).removeRecursively();
        };
        const auto mendAtEnd = qScopeGuard([&] {
            mend();
            m_log->linesAddedBy([] {}); // a line that lands, so the next case starts from a working log
        });

        Warnings warnings;
        breakIt();
        diag(QStringLiteral("lost 1"));
        QTRY_COMPARE(warnings.said().size(), 1);
        QVERIFY2(warnings.said().first().contains(m_log->path()) && warnings.said().first().contains(reason),
                 qPrintable(warnings.said().first()));
        diag(QStringLiteral("lost 2"));
        QTest::qWait(300);
        QCOMPARE(warnings.said().size(), 1);

        // Mended, the next line lands and the lost ones stay lost; a new failure is told again.
        mend();
        QCOMPARE(m_log->linesAddedBy([this] { diag(QStringLiteral("kept")); }), QStringList{QStringLiteral("kept")});
        breakIt();
        diag(QStringLiteral("lost 3"));
        QTRY_COMPARE(warnings.said().size(), 2);
    }

    void stuckWriterKeepsOnlyTheNewestLines()
    {
        // The writer tells of the broken log, and standard error holds it there.
        Warnings warnings(true);
        QFile::remove(m_log->path());
        QVERIFY(QDir().mkdir(m_log->path()));
        const auto mend = qScopeGuard([&] {
            QDir(m_log->path()).removeRecursively();
            warnings.release();
        });
        diag(QStringLiteral("lost"));
        QTRY_VERIFY(warnings.holding());

        constexpr int flood = 100000;
        const QStringList landed = m_log->linesAddedBy([&] {
            for (int i = 0; i < flood; ++i)
                diag(QStringLiteral("flood %1").arg(i));
            QVERIFY(QDir(m_log->path()).removeRecursively());
            warnings.release();
        });
        // What was queued while the writer was held is all it can write now: the newest lines,
        // no more than the queue's depth of 16384, in order and without gaps.
        QVERIFY(!landed.isEmpty());
        QVERIFY2(landed.size() <= 16384, qPrintable(QString::number(landed.size())));
        for (qsizetype i = 0; i < landed.size(); ++i)
            QCOMPARE(landed[i], QStringLiteral("flood %1").arg(flood - landed.size() + i));
        // The failure, then the overflow, each once.
        const QStringList said = warnings.said();
        QCOMPARE(said.size(), 2);
        QVERIFY2(said[1].contains(m_log->path()) && said[1].contains(QStringLiteral("not written fast enough")),
                 qPrintable(said[1]));
    }

    // A log that goes (the program ending) does not wait for its worker, and the worker still
    // writes what was queued, then ends.
    void linesQueuedWhenTheLogGoesStillLand()
    {
        constexpr int count = 1000;
        const qsizetype before = m_log->bytes().size();
        QElapsedTimer clock;
        clock.start();
        {
            Diag::FileLog leaving;
            for (int i = 0; i < count; ++i)
                leaving.write(QStringLiteral("leaving %1").arg(i));
        }
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY(m_log->bytes().endsWith(QStringLiteral("  leaving %1\n").arg(count - 1).toLatin1()));
        const QStringList lines = LogFile::messagesOf(m_log->bytes().mid(before));
        QCOMPARE(lines.size(), count);
        QCOMPARE(lines.first(), QStringLiteral("leaving 0"));
    }

    // A log that others could read is closed to them at the next start, and the log says so once.
    void logOpenToOthersIsClosedOnce()
    {
        QVERIFY(QFile::exists(m_log->path()));
        QCOMPARE(::chmod(QFile::encodeName(m_log->path()).constData(), 0644), 0);
        Diag::FileLog next;
        LogFile file(m_log->path(), next);
        const QStringList lines = file.linesAddedBy([&] {
            next.write(QStringLiteral("one"));
            next.write(QStringLiteral("two"));
        });
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(QStringLiteral("日志  ")) && lines[0].contains(QStringLiteral("mode 0644"))
                     && lines[0].contains(QStringLiteral("now 0600")),
                 qPrintable(lines[0]));
        QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(modeOf(m_log->path()), 0600);
    }

    // Written past its cap, the log starts a new file and keeps the full one once, as diag.log.1:
    // both stay under the cap, every line keeps its form, and none is lost at the seam. When
    // diag.log.1 cannot be replaced, the full file is emptied instead.
    void fullLogStartsAnew_data()
    {
        QTest::addColumn<bool>("folderInTheWay");
        QTest::newRow("diag.log.1 replaced") << false;
        QTest::newRow("a folder in diag.log.1's place") << true;
    }

    void fullLogStartsAnew()
    {
        QFETCH(bool, folderInTheWay);
        const QString rotated = m_log->path() + QStringLiteral(".1");
        QFile::remove(m_log->path());
        QFile::remove(rotated);
        QDir(rotated).removeRecursively();
        if (folderInTheWay)
            QVERIFY(QDir().mkdir(rotated));
        const auto mend = qScopeGuard([&] { QDir(rotated).removeRecursively(); });

        // 2.5 times the cap, in lines short enough that no line is dropped for a slow disk.
        const QString padding(1000, QLatin1Char('x'));
        const int count = int(Diag::FileLog::capBytes * 5 / 2 / 1016);
        for (int i = 0; i < count; ++i)
            diag(QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0')) + padding);
        const QByteArray last =
            QStringLiteral("%1 ").arg(count - 1, 6, 10, QLatin1Char('0')).toLatin1() + padding.toLatin1() + '\n';
        QTRY_VERIFY_WITH_TIMEOUT(m_log->bytes().endsWith(last), 20000);

        const QByteArray current = m_log->bytes();
        QVERIFY2(current.size() <= Diag::FileLog::capBytes, QByteArray::number(current.size()).constData());
        QStringList lines = LogFile::messagesOf(current);
        if (!folderInTheWay) {
            QFile before(rotated);
            QVERIFY(before.open(QIODevice::ReadOnly));
            const QByteArray older = before.readAll();
            QVERIFY2(older.size() <= Diag::FileLog::capBytes && older.size() > Diag::FileLog::capBytes - 1100,
                     QByteArray::number(older.size()).constData());
            QCOMPARE(modeOf(rotated), 0600);
            lines = LogFile::messagesOf(older) + lines;
        }
        QVERIFY(lines.size() > 1);
        const int first = lines.first().left(6).toInt();
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], QStringLiteral("%1 ").arg(first + i, 6, 10, QLatin1Char('0')) + padding);
        QCOMPARE(first + lines.size(), count);
        QCOMPARE(modeOf(m_log->path()), 0600);
    }

    // Last: the folder is made once per log, so after this no line can land.
    void removedFolderStaysGoneUntilRestart()
    {
        QVERIFY(QDir(m_folder).removeRecursively());
        diag(QStringLiteral("lost"));
        QTest::qWait(500);
        QVERIFY(!QFileInfo::exists(m_folder));
    }

private:
    void diag(const QString &message) { m_fileLog->write(message); }
    static int modeOf(const QString &path)
    {
        struct stat status;
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    }

    QTemporaryDir m_home;
    QString m_folder;
    std::unique_ptr<Diag::FileLog> m_fileLog;
    std::unique_ptr<LogFile> m_log;
};

QTEST_GUILESS_MAIN(TestDiagLog)
#include "test_diaglog.moc"
