// The folder for the lock and the socket is one only this user can write in, whatever the
// session gives and whatever someone else made first in the shared temporary folder.
#include "diag/runtimefolder.h"
#include "fakes/fileplaces.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a candidate folder is before the program looks.
enum class Made { nothing, privateFolder, writableByAll, linkToPrivate, someoneElses, file, tooLong };

// Makes it; returns why it cannot be made here, empty when it was.
QString make(Made what, const QString &path, const QString &elsewhere)
{
    // The POSIX calls below take these encoded bytes, while the Qt calls take the QString path.
    const QByteArray native = QFile::encodeName(path);
    switch (what) {
    case Made::nothing:
        return {};
    case Made::privateFolder:
        // The umask can only take bits away from 0700, so the folder is never open to others.
        return ::mkdir(native.constData(), 0700) == 0 ? QString() : qt_error_string(errno);
    case Made::writableByAll:
        // mkdir's mode passes through the umask, so chmod is needed to really get 01777. The
        // sticky bit limits who may delete entries, but everyone can still create them.
        return ::mkdir(native.constData(), 0700) == 0 && ::chmod(native.constData(), 01777) == 0
                   ? QString()
                   : qt_error_string(errno);
    case Made::linkToPrivate:
        // The target is itself a private folder, so being a link is all that sets this case apart
        // from privateFolder.
        if (::mkdir(QFile::encodeName(elsewhere).constData(), 0700) != 0)
            return qt_error_string(errno);
        return QFile::link(elsewhere, path) ? QString() : QStringLiteral("cannot make a link");
    case Made::someoneElses:
        // Only root can give a folder away; as anyone else the case cannot be made.
        if (::geteuid() != 0)
            return QStringLiteral("only root can make a folder that belongs to someone else");
        // The mode stays 0700, leaving the owner as the only difference from a private folder. The
        // && stops at the first failure, so errno belongs to the call that failed.
        return ::mkdir(native.constData(), 0700) == 0 && ::chown(native.constData(), 65534, 65534) == 0
                   ? QString()
                   : qt_error_string(errno);
    case Made::file:
        return plant(Planted::garbage, path, elsewhere);
    case Made::tooLong:
        // Private, and long enough that no socket in it can be named.
        return QDir().mkpath(path) && ::chmod(native.constData(), 0700) == 0 ? QString() : qt_error_string(errno);
    }
    return QStringLiteral("unknown");
}

// Mode and owner as text, to compare before and after. lstat describes a link itself, not its
// target, and the octal mode includes the file type: a private folder of user 1000 gives "40700
// 1000". A path that isn't there gives "missing", so creating one shows up as a change too.
QString modeOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    return QString::number(status.st_mode, 8) + QLatin1Char(' ') + QString::number(status.st_uid);
}

} // namespace

// Lets addColumn and QFETCH carry the enum; it must stand outside any namespace.
Q_DECLARE_METATYPE(Made)

class TestRuntimeFolder : public QObject
{
    Q_OBJECT

private slots:
    void runtimeFolderCases_data()
    {
        QTest::addColumn<Made>("xdg");       // XDG_RUNTIME_DIR; nothing: not set
        QTest::addColumn<Made>("shared");    // <TMPDIR>/flipmote-<uid> before the start
        QTest::addColumn<QString>("chosen"); // xdg, shared or cache
        using M = Made;
        // The rows fix an order of preference: the session's folder, then the shared one, and the
        // cache only when both are unusable.
        QTest::newRow("the session's folder") << M::privateFolder << M::nothing << "xdg";
        QTest::newRow("none: made in the temporary folder") << M::nothing << M::nothing << "shared";
        QTest::newRow("none: made there before") << M::nothing << M::privateFolder << "shared";
        QTest::newRow("none: someone else made it first") << M::nothing << M::someoneElses << "cache";
        QTest::newRow("none: writable by all") << M::nothing << M::writableByAll << "cache";
        QTest::newRow("none: a link there") << M::nothing << M::linkToPrivate << "cache";
        QTest::newRow("none: a file there") << M::nothing << M::file << "cache";
        QTest::newRow("the session's is writable by all") << M::writableByAll << M::nothing << "shared";
        QTest::newRow("the session's is a link") << M::linkToPrivate << M::nothing << "shared";
        QTest::newRow("the session's is someone else's") << M::someoneElses << M::nothing << "shared";
        QTest::newRow("the session's is a file, the shared one someone else's")
            << M::file << M::someoneElses << "cache";
        QTest::newRow("the session's is too long for a socket") << M::tooLong << M::nothing << "shared";
    }
    void runtimeFolderCases()
    {
        QFETCH(Made, xdg);
        QFETCH(Made, shared);
        QFETCH(QString, chosen);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString tmp = home.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkdir(tmp));
        // The long name alone is 100 characters, and "/xdg/" brings it to 105 before the home path
        // is counted; a Linux socket address holds 108 bytes.
        const QString xdgPath = home.filePath(
            xdg == Made::tooLong ? QStringLiteral("xdg/") + QString(100, QLatin1Char('a')) : QStringLiteral("xdg"));
        const QString sharedPath = tmp + QStringLiteral("/flipmote-") + QString::number(::geteuid());
        // Nothing makes this one beforehand, so in the cache rows the call under test has to
        // create it, parents included.
        const QString cachePath = home.filePath(QStringLiteral("cache/Flipmote/runtime"));
        // A case that can't be set up here skips its row instead of failing it. Each folder gets
        // its own link target, so the two never collide.
        if (const QString error = make(xdg, xdgPath, home.filePath(QStringLiteral("xdg-target"))); !error.isEmpty())
            QSKIP(qPrintable(error));
        if (const QString error = make(shared, sharedPath, home.filePath(QStringLiteral("shared-target")));
            !error.isEmpty())
            QSKIP(qPrintable(error));
        // Taken after the setup and before the call, as the baseline for the checks at the end.
        const QString xdgBefore = modeOf(xdgPath) + shapeOf(xdgPath);
        const QString sharedBefore = modeOf(sharedPath) + shapeOf(sharedPath);

        // Unset explicitly, or the value of the session running the test would leak into the row.
        if (xdg == Made::nothing)
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdgPath));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
        // Runs on a failed check's early return too, and before home is deleted, so no later row
        // inherits paths into a removed folder.
        const auto unset = qScopeGuard([] {
            for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"})
                qunsetenv(name);
        });

        const Diag::RuntimeFolder folder = Diag::runtimeFolder();
        const QString expected = chosen == QLatin1String("xdg")      ? xdgPath
                                 : chosen == QLatin1String("shared") ? sharedPath
                                                                     : cachePath;
        QCOMPARE(folder.path, expected);
        // Said once at start: which folder, and why not the session's.
        if (chosen == QLatin1String("xdg")) {
            QCOMPARE(folder.note, QString());
        } else {
            QVERIFY2(folder.note.endsWith(QStringLiteral("using ") + expected), qPrintable(folder.note));
            QVERIFY2(folder.note.contains(QStringLiteral("XDG_RUNTIME_DIR")), qPrintable(folder.note));
        }
        // What it uses only this user can enter; what it refused it left as it was.
        struct stat status;
        QVERIFY(::lstat(QFile::encodeName(folder.path).constData(), &status) == 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_uid, ::geteuid());
        // Group and other bits must all be clear: 0700 & 077 is 0, while 01777 & 077 is 077.
        QCOMPARE(status.st_mode & 077, 0u);
        if (chosen != QLatin1String("xdg"))
            QCOMPARE(modeOf(xdgPath) + shapeOf(xdgPath), xdgBefore);
        // Checked for the cache rows only, since in the shared rows the folder may rightly go from
        // missing to made.
        if (chosen == QLatin1String("cache"))
            QCOMPARE(modeOf(sharedPath) + shapeOf(sharedPath), sharedBefore);
    }
};

QTEST_GUILESS_MAIN(TestRuntimeFolder)
#include "test_runtimefolder.moc"
