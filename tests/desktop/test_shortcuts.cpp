/*
 * Checks the desktop helpers against surroundings built for the purpose: a private session bus run
 * as a child process, temporary data and runtime folders, and the rule and README of the source
 * tree. The bus has to be up, and its address in the environment, before anything uses the session
 * bus. Small objects on connections of their own then take the names of the file manager and the
 * notification service and keep what they are sent for comparison. The default locale and the
 * environment belong to the whole process, so tests that change the locale, APPIMAGE or the XDG
 * folders reset them at their end.
 */
#include "desktop/helppage.h"
#include "desktop/shortcuts.h"
#include "fakes/fileplaces.h"
#include "fakes/resident.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// The file manager as the session bus offers it, recording what it is asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;

public slots:
    // QtDBus exports a slot under its own name and derives the D-Bus signature from the parameter
    // types, so the unused second string has to stay for a call to find this slot.
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

// The desktop's notification service, recording what it is asked to show.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<QStringList> shown; // summary, body

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        shown << QStringList{summary, body};
        // The ids run 1, 2 and so on, as the size is taken after the entry is added; the
        // notification protocol does not allow 0 as an id.
        return uint(shown.size());
    }
};

class TestShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // --nofork keeps the daemon the child process that cleanupTestCase() kills, and
        // --print-address writes the address to the output read below.
        m_bus.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        m_bus.start();
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY(m_bus.canReadLine());
        m_address = QString::fromLatin1(m_bus.readLine().trimmed());
        // Before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLatin1());
    }

    void cleanupTestCase()
    {
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void bundlePathNamesTheProgramOrItsImage_data()
    {
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<bool>("isTheImage");

        const QString image = m_dir.filePath(QStringLiteral("Flipmote-x86_64.AppImage"));
        // Opening for writing creates the file. It lies in m_dir, which lasts as long as the test
        // object, because the rows run after this function has returned.
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QTest::newRow("no AppImage") << QString() << false;
        QTest::newRow("AppImage file") << image << true;
        QTest::newRow("AppImage missing") << m_dir.filePath(QStringLiteral("gone.AppImage")) << false;
        QTest::newRow("AppImage is a folder") << m_dir.path() << false;
        QTest::newRow("AppImage relative") << QStringLiteral("Flipmote-x86_64.AppImage") << false;
    }

    void bundlePathNamesTheProgramOrItsImage()
    {
        QFETCH(QString, appImage);
        QFETCH(bool, isTheImage);
        if (appImage.isNull())
            qunsetenv("APPIMAGE");
        else
            qputenv("APPIMAGE", appImage.toLocal8Bit());
        QCOMPARE(Desktop::bundlePath(), isTheImage ? appImage : QCoreApplication::applicationFilePath());
        qunsetenv("APPIMAGE");
    }

    void revealShowsTheProgramInTheFileManager()
    {
        QDBusConnection fake = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-file-manager"));
        QVERIFY(fake.isConnected());
        FakeFileManager manager;
        // The object is there before the name is taken, so whoever finds the service also finds
        // its object. The separate connection makes the fake a client of its own on the bus.
        QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                    QDBusConnection::ExportAllSlots));
        QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        Desktop::revealInFinder();
        // The fake's slot runs from this thread's event loop, which the retrying wait keeps
        // turning.
        QTRY_COMPARE(manager.shown.size(), 1);
        const QStringList expected{QUrl::fromLocalFile(QCoreApplication::applicationFilePath()).toString()};
        QCOMPARE(manager.shown.first(), expected);
        // Closes the connection once the local handle is gone too, which gives the service name
        // back to the bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }

    void grantStepsAgreeEverywhere()
    {
        // The commands are quoted from the help page; both languages and the README give the
        // same ones, and none names a file the user may not have.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // The language follows the default locale at the time of the call, so the locale is set
        // before each one.
        const QString chinese = Desktop::grantCommands();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString english = Desktop::grantCommands();
        // Under the C locale the help page comes in Chinese, and the help page tests count on it.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(english, chinese);
        const QStringList commands = chinese.split(QLatin1Char('\n'));
        QCOMPARE(commands.size(), 3);
        // tee runs under sudo because a plain redirection would be opened with the user's own
        // rights. The single quotes bring the rule's double quotes through the shell unchanged.
        QCOMPARE(
            commands[0],
            QStringLiteral("echo 'KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", "
                           "OPTIONS+=\"static_node=uinput\"' | sudo tee /etc/udev/rules.d/71-flipmote-uinput.rules"));
        QCOMPARE(commands[1], QStringLiteral("sudo modprobe uinput"));
        QCOMPARE(commands[2], QStringLiteral("sudo udevadm control --reload-rules && sudo udevadm trigger"));

        // The packaged rule is the line the first command writes.
        QFile rule(QStringLiteral(FLIPMOTE_SOURCE_DIR "/data/udev/71-flipmote-uinput.rules"));
        QVERIFY(rule.open(QIODevice::ReadOnly));
        // Takes the first line that contains KERNEL==. If there is none, value(0) is an empty
        // string and the check below looks for two single quotes side by side, which the command
        // does not hold, so it fails.
        const QString ruleLine =
            QString::fromUtf8(rule.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral("KERNEL==")).value(0);
        QVERIFY(commands[0].contains(QLatin1Char('\'') + ruleLine + QLatin1Char('\'')));

        QFile readme(QStringLiteral(FLIPMOTE_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        // A line break and four spaces before, a line break after: the command has to stand as a
        // whole line of an indented Markdown block.
        for (const QString &command : commands)
            QVERIFY2(text.contains(QStringLiteral("\n    ") + command + QLatin1Char('\n')), qPrintable(command));
    }

    void notificationGivesTheSteps()
    {
        QDBusConnection fake = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-notifications"));
        QVERIFY(fake.isConnected());
        FakeNotifications notifications;
        QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                    QDBusConnection::ExportAllSlots));
        QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.Notifications")));

        // Without the rule: the commands that install it; with it (packaged, or put in by hand):
        // only the login that makes it count.
        Desktop::promptForTrust(false);
        QTRY_COMPARE(notifications.shown.size(), 1);
        QCOMPARE(notifications.shown[0][0], QStringLiteral("页灵需要输入权限"));
        // The expected text is built from grantCommands(), which ties the notification to the
        // commands of the help page.
        QCOMPARE(notifications.shown[0][1], QStringLiteral("页灵用 /dev/uinput 发出按键。请在终端执行：\n")
                                                + Desktop::grantCommands() + QStringLiteral("\n然后注销并重新登录。"));
        Desktop::promptForTrust(true);
        QTRY_COMPARE(notifications.shown.size(), 2);
        QCOMPARE(notifications.shown[1][0], QStringLiteral("页灵需要输入权限"));
        QVERIFY(notifications.shown[1][1].contains(QStringLiteral("规则已经装好，注销并重新登录")));
        QVERIFY(!notifications.shown[1][1].contains(QStringLiteral("sudo")));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    // The rule counts wherever udev reads it from, under its own name only.
    void uinputRuleIsFoundWhereUdevReadsIt()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // These take the place of the folders udev reads, so the rules installed on the machine
        // play no part.
        const QStringList folders{root.filePath(QStringLiteral("etc")), root.filePath(QStringLiteral("usr"))};
        for (const QString &folder : folders)
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(!Desktop::uinputRuleInstalled(folders));
        QFile other(folders[1] + QStringLiteral("/70-other.rules"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(!Desktop::uinputRuleInstalled(folders));
        // A folder by the rule's name is no rule.
        QVERIFY(QDir().mkpath(folders[0] + QStringLiteral("/71-flipmote-uinput.rules")));
        QVERIFY(!Desktop::uinputRuleInstalled(folders));
        // The directory of that name in the first folder must not end the search: the rule in the
        // second one still counts. The file is empty, so its name and kind decide, not its
        // content.
        QFile packaged(folders[1] + QStringLiteral("/71-flipmote-uinput.rules"));
        QVERIFY(packaged.open(QIODevice::WriteOnly));
        QVERIFY(Desktop::uinputRuleInstalled(folders));
        // The program's own rule file is the one the installed package puts there.
        QVERIFY(QFileInfo::exists(QStringLiteral(FLIPMOTE_SOURCE_DIR "/data/udev/71-flipmote-uinput.rules")));
    }

    void helpPageIsWrittenForTheUser()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toUtf8());
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("runtime")));
        // The XDG rules ask for a runtime folder that only its owner can enter, and the mode
        // mkdir() gives depends on the umask.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString copy = home.filePath(QStringLiteral("data/Flipmote/input-permission.html"));
        auto content = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QFile chinesePage(QStringLiteral(":/help/input-permission.html"));
        QVERIFY(chinesePage.open(QIODevice::ReadOnly));
        const QByteArray chinese = chinesePage.readAll();
        QVERIFY(chinese.contains("lang=\"zh-CN\""));

        struct Case {
            const char *name;
            std::function<void()> before;
        };
        // Each case starts from the copy the one before left: the second deletes what the first
        // wrote, and the last finds the page put back by the third. The read-only mode in the
        // third makes a plain open for writing fail, unless the test runs as root.
        const QList<Case> cases{
            {"first time: folder missing", [] {}},
            {"copy deleted", [&] { QVERIFY(QFile::remove(copy)); }},
            {"copy edited and made read-only",
             [&] {
                 QFile f(copy);
                 QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                 f.write("<p>something else</p>");
                 f.close();
                 QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner));
             }},
            {"copy untouched", [] {}},
        };
        for (const Case &c : cases) {
            c.before();
            QCOMPARE(Desktop::writeHelpPage(), copy);
            QVERIFY2(content(copy) == chinese, c.name);
        }

        // In English the English page, at the same place.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The copy holds the Chinese page at this point, so a change of language has to replace it
        // although nobody edited it.
        QCOMPARE(Desktop::writeHelpPage(), copy);
        QVERIFY(content(copy).contains("lang=\"en\""));
        QLocale::setDefault(QLocale::c());

        // A data folder that cannot be made: a fresh file in the runtime folder takes the page.
        QVERIFY(QDir(home.filePath(QStringLiteral("data/Flipmote"))).removeRecursively());
        // A file where the folder should be stops root as well, which a missing write permission
        // would not.
        QFile blocker(home.filePath(QStringLiteral("data/Flipmote")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString fresh = Desktop::writeHelpPage();
        QCOMPARE(QFileInfo(fresh).path(), home.filePath(QStringLiteral("runtime")));
        QVERIFY(content(fresh) == chinese);
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // Whatever is in the copy's place is read only if it is a regular file, never past the
    // page's size, and replaced only then; anything else stays as it is and the page goes to
    // a fresh private file. Nothing may block or fill the memory.
    void helpPageKinds_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("replaced"); // the copy's place takes the page; else a fresh file
        // The page goes to the copy's place if the path, links followed, ends at a regular file or
        // at nothing. A link to a FIFO or a device is therefore treated like the FIFO or device
        // itself.
        QTest::newRow("empty file") << Planted::emptyFile << true;
        QTest::newRow("garbage") << Planted::garbage << true;
        QTest::newRow("link to a file: its target takes the page") << Planted::linkToFile << true;
        QTest::newRow("dangling link: its target is made") << Planted::danglingLink << true;
        QTest::newRow("directory") << Planted::directory << false;
        QTest::newRow("directory with a file") << Planted::fullDirectory << false;
        QTest::newRow("FIFO") << Planted::fifo << false;
        QTest::newRow("link to a FIFO") << Planted::linkToFifo << false;
        QTest::newRow("device") << Planted::device << false;
        QTest::newRow("link to a device") << Planted::linkToDevice << false;
        QTest::newRow("link to /dev/zero") << Planted::linkToZero << false;
        QTest::newRow("socket") << Planted::socket << false;
    }
    void helpPageKinds()
    {
        QFETCH(Planted, planted);
        QFETCH(bool, replaced);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        // Runs on each way out, since QSKIP and a failed check return from the middle of the
        // function.
        const auto unset = qScopeGuard([] {
            qunsetenv("XDG_DATA_HOME");
            qunsetenv("XDG_RUNTIME_DIR");
        });
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("data/Flipmote"))));
        const QString copy = home.filePath(QStringLiteral("data/Flipmote/input-permission.html"));
        const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
        // Some kinds cannot be made everywhere; a device node, for one, needs privileges. Such a
        // row is skipped, not failed.
        if (const QString error = plant(planted, copy, elsewhere); !error.isEmpty())
            QSKIP(qPrintable(error));
        QFile resource(QStringLiteral(":/help/input-permission.html"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const QByteArray page = resource.readAll();
        // Reads at most 1 << 20 = 1048576 bytes, so it ends even on /dev/zero. The text for a file
        // that cannot be opened keeps it apart from an empty one.
        const auto bytes = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.read(1 << 20) : QByteArray("<unreadable>");
        };
        // Taken before the call, to show afterwards that neither the thing planted nor what a link
        // points to has changed.
        const QString shape = shapeOf(copy, false);
        const bool link = QFileInfo(copy).isSymLink();
        const QString targetShape = shapeOf(plantedTarget(elsewhere));

        // Opening a FIFO for reading normally waits until someone opens it for writing, so the
        // watch has to be in place before the first call. Its count of rescues must stay 0.
        FifoWatch watch(plantedFifo(planted, copy, elsewhere));
        const qint64 memoryBefore = residentKiB();
        // Twice: the second time finds its own work.
        QString first, second;
        for (QString *path : {&first, &second})
            *path = Desktop::writeHelpPage();
        QCOMPARE(watch.rescues(), 0);
        // The readings are in KiB, so the limit is 32 MiB; reading /dev/zero without a bound would
        // go past it.
        QVERIFY2(residentKiB() - memoryBefore < 32 * 1024, "reading the copy's place filled the memory");

        if (replaced) {
            QCOMPARE(first, copy);
            QCOMPARE(second, copy);
            QVERIFY(bytes(copy) == page);
            // A link stays a link: only what it points to took the page.
            QCOMPARE(QFileInfo(copy).isSymLink(), link);
            return;
        }
        QCOMPARE(shapeOf(copy, false), shape);
        QCOMPARE(shapeOf(plantedTarget(elsewhere)), targetShape);
        for (const QString &path : {first, second}) {
            QCOMPARE(QFileInfo(path).path(), runtime);
            QVERIFY(QFileInfo(path).fileName().endsWith(QStringLiteral(".html")));
        }
        // Only the second path is read: the first file may be gone by now, as the folder is to
        // hold a single file at the end.
        QVERIFY(bytes(second) == page);
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                | QFileDevice::ExeOther;
        // Mode 0600 passes; 0644 fails, because the group and others could read the file.
        QVERIFY(!(QFile::permissions(second) & others));
        // Pressing the button again leaves one such file, not one per press.
        QCOMPARE(QDir(runtime).entryList(QDir::Files).size(), 1);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
};

// The tests open no window, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestShortcuts)
#include "test_shortcuts.moc"
