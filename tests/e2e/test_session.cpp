// The program's life in a user session with no tray host (stock GNOME): the panel comes up as
// a window by itself, in the locale's language; a second start hands over to the running one
// and leaves; a hung one is reported and a killed one blocks nothing. Also the tools and the
// dialog in English.
#include "fakes/fakebluez.h"
#include "fakes/xvfbserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

class TestSession : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    XvfbServer xvfb{"1280x800x24"};
    QByteArray display;
    PrivateSystemBus session{PrivateSystemBus::Type::session};

    QProcessEnvironment env(const QString &lang) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            e.remove(QLatin1String(name));
        // The machine may have no Chinese locale: the C library gets one it has, and LANGUAGE
        // picks the program's language.
        if (lang.startsWith(QLatin1String("zh"))) {
            e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
            e.insert(QStringLiteral("LANGUAGE"), lang.section(QLatin1Char('.'), 0, 0));
        } else {
            e.insert(QStringLiteral("LANG"), lang);
        }
        for (const char *dir : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            e.insert(QLatin1String(dir), home.filePath(QLatin1String(dir)));
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
        e.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        return e;
    }

    QString xdotool(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env(QStringLiteral("zh_CN.UTF-8")));
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The program's shown windows with this title. (xdotool's own --name search misses
    // titles outside Latin-1, so the titles are read one by one.)
    QStringList visibleWindows(const QString &title, const QString &program = QStringLiteral("flipmote"))
    {
        QStringList out;
        const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--class"), QLatin1Char('^') + program + QLatin1Char('$')})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &id : ids)
            if (xdotool({QStringLiteral("getwindowname"), id}) == title)
                out << id;
        return out;
    }

    void screenshot(const QString &name)
    {
        QDir().mkpath(QStringLiteral(FLIPMOTE_ARTIFACTS));
        const QString file = QStringLiteral(FLIPMOTE_ARTIFACTS "/") + name;
        QProcess p;
        p.setProcessEnvironment(env(QStringLiteral("C")));
        p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
        p.waitForFinished(10000);
        QVERIFY2(QFile(file).size() > 0, qPrintable(file));
        qInfo("screenshot: %s", qPrintable(file));
    }

    // What a window manager's close button sends.
    void askToClose(const QString &window)
    {
        Display *d = XOpenDisplay(display.constData());
        QVERIFY(d);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window.toULong();
        event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, event.xclient.window, False, NoEventMask, &event);
        XCloseDisplay(d);
    }

    void start(QProcess &program, const QString &lang)
    {
        program.setProcessEnvironment(env(lang));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(FLIPMOTE_PROGRAM), {});
        QVERIFY(program.waitForStarted(5000));
    }

    // A later start: it must hand over and be gone at once, with success.
    void startAgainAndLeave(const QString &lang)
    {
        QProcess second;
        start(second, lang);
        QVERIFY2(second.waitForFinished(5000), "the second start did not leave");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    }

    static void stop(QProcess &program)
    {
        program.terminate();
        if (!program.waitForFinished(3000))
            program.kill();
        program.waitForFinished(1000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        for (const char *dir : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            QVERIFY(QDir(home.path()).mkdir(QLatin1String(dir)));
        QFile::setPermissions(home.filePath(QStringLiteral("XDG_RUNTIME_DIR")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(xvfb.start(), "Xvfb is not installed");
        display = xvfb.display();
        QString error;
        QVERIFY2(session.start(&error), qPrintable(error));
    }

    void withoutTrayThePanelIsAWindow_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shot");
        QTest::newRow("English") << QStringLiteral("en_US.UTF-8") << QStringLiteral("Flipmote")
                                 << QStringLiteral("session-no-tray-en.png");
        QTest::newRow("Chinese") << QStringLiteral("zh_CN.UTF-8") << QStringLiteral("页灵")
                                 << QStringLiteral("session-no-tray-zh.png");
    }

    void withoutTrayThePanelIsAWindow()
    {
        QFETCH(QString, lang);
        QFETCH(QString, title);
        QFETCH(QString, shot);
        QProcess program;
        start(program, lang);

        // It gives a tray host its time first, then comes up by itself, once.
        QTest::qWait(2000);
        QVERIFY(visibleWindows(title).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(title).size(), 1, 6000);
        screenshot(shot);

        // Closed, it stays closed; a start from the menu opens it again and leaves.
        const QString window = visibleWindows(title).first();
        askToClose(window);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(title).isEmpty(), 5000);
        QTest::qWait(1000);
        QVERIFY(visibleWindows(title).isEmpty());
        startAgainAndLeave(lang);
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(title).size(), 1, 5000);
        QCOMPARE(program.state(), QProcess::Running);
        stop(program);
    }

    // A running program that hangs is reported within seconds, and answers again once woken; a
    // killed one leaves nothing that keeps the next start out.
    void aHungOrKilledFirstBlocksNoStart()
    {
        const QString title = QStringLiteral("页灵");
        QProcess first;
        start(first, QStringLiteral("zh_CN.UTF-8"));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(title).size(), 1, 10000);
        ::kill(pid_t(first.processId()), SIGSTOP);
        {
            QProcess second;
            second.setProcessEnvironment(env(QStringLiteral("zh_CN.UTF-8")));
            second.start(QStringLiteral(FLIPMOTE_PROGRAM), {});
            QVERIFY2(second.waitForFinished(10000), "a hung first instance held the second start");
            QCOMPARE(second.exitCode(), 1);
            const QString said = QString::fromUtf8(second.readAllStandardError());
            QVERIFY2(said.contains(QStringLiteral("页灵已在运行，但没有回应。")), qPrintable(said));
        }
        ::kill(pid_t(first.processId()), SIGCONT);
        startAgainAndLeave(QStringLiteral("zh_CN.UTF-8"));

        first.kill();
        QVERIFY(first.waitForFinished(3000));
        QProcess next;
        start(next, QStringLiteral("zh_CN.UTF-8"));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(title).size(), 1, 10000);
        QCOMPARE(next.state(), QProcess::Running);
        // And it is the one later starts hand over to.
        startAgainAndLeave(QStringLiteral("zh_CN.UTF-8"));
        QCOMPARE(next.state(), QProcess::Running);
        stop(next);
    }

    // The program's own options and those a launcher or session manager may pass; anything else
    // of the toolkit's, or a value that smuggles one in, is refused before a file is read.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode"); // -1: it runs
        QTest::addColumn<QString>("said"); // in its standard output and error
        const QString display = QString::fromLatin1(this->display);
        QTest::newRow("version") << QStringList{"--version"} << 0 << "flipmote ";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--adapter <hciN|address>";
        QTest::newRow("the toolkit's help, never listed") << QStringList{"--help-all"} << 2 << "help-all";
        QTest::newRow("style sheet") << QStringList{"-stylesheet", "/dev/zero"} << 2 << "stylesheet";
        QTest::newRow("style sheet, long form") << QStringList{"--stylesheet=/dev/zero"} << 2 << "stylesheet";
        QTest::newRow("style") << QStringList{"-style", "fusion"} << 2 << "style";
        QTest::newRow("plugin path") << QStringList{"-platformpluginpath", "/tmp"} << 2 << "platformpluginpath";
        QTest::newRow("window icon") << QStringList{"-qwindowicon", "/dev/zero"} << 2 << "qwindowicon";
        QTest::newRow("an option as a value") << QStringList{"-qwindowtitle", "-stylesheet"} << 2 << "-stylesheet";
        QTest::newRow("adapter with a line feed") << QStringList{"--adapter", "hci0\n"} << 2 << "hci0";
        QTest::newRow("adapter with a space") << QStringList{"--adapter", "hci0 "} << 2 << "hci0";
        QTest::newRow("display and session, then version")
            << QStringList{"-display", display, "-session", "1234abcd", "--version"} << 0 << "flipmote ";
        QTest::newRow("what a launcher passes")
            << QStringList{"-platform", "xcb", "-display", display, "-qwindowtitle", "Slides", "--adapter", "hci0"}
            << -1 << "";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QProcess program;
        program.setProcessEnvironment(env(QStringLiteral("C.UTF-8")));
        program.start(QStringLiteral(FLIPMOTE_PROGRAM), arguments);
        QVERIFY(program.waitForStarted(5000));
        if (exitCode < 0) {
            // The panel comes up as a window, under the title the launcher gave.
            QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Slides")).size(), 1, 10000);
            QCOMPARE(program.state(), QProcess::Running);
            stop(program);
            return;
        }
        QVERIFY2(program.waitForFinished(10000), "it did not decide");
        const QString output = QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
        QCOMPARE(program.exitCode(), exitCode);
        QVERIFY2(output.contains(said), qPrintable(output));
    }

    // Without a session bus every start runs, and each says once that a second start cannot
    // find it.
    void withoutSessionBusEveryStartRuns()
    {
        QProcessEnvironment e = env(QStringLiteral("en_US.UTF-8"));
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        QProcess starts[2];
        for (QProcess &program : starts) {
            program.setProcessEnvironment(e);
            program.start(QStringLiteral(FLIPMOTE_PROGRAM), {});
            QVERIFY(program.waitForStarted(5000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Flipmote")).size(), 2, 15000);
        for (QProcess &program : starts) {
            QCOMPARE(program.state(), QProcess::Running);
            stop(program);
            const QString said = QString::fromUtf8(program.readAllStandardError());
            QCOMPARE(said.count(QStringLiteral("No session bus: a second start will not find this Flipmote running.")),
                     1);
        }
    }

    // The panel in its states, the question in front of it and the tray menu, in both
    // languages, for people to look at.
    void galleryInBothLanguages()
    {
        for (const QString &lang : {QStringLiteral("en_US.UTF-8"), QStringLiteral("zh_CN.UTF-8")}) {
            const bool english = lang.startsWith(QLatin1String("en"));
            const QString title = english ? QStringLiteral("Flipmote") : QStringLiteral("页灵");
            for (const QString &mode :
                 {QStringLiteral("tools"), QStringLiteral("dialog"), QStringLiteral("xtest"), QStringLiteral("nobus"),
                  QStringLiteral("menu"), QStringLiteral("background")}) {
                QProcess gallery;
                gallery.setProcessEnvironment(env(lang));
                gallery.setProcessChannelMode(QProcess::ForwardedChannels);
                gallery.start(QStringLiteral(FLIPMOTE_GALLERY), {mode});
                QVERIFY(gallery.waitForStarted(5000));
                if (mode == QLatin1String("menu")) {
                    QTRY_VERIFY_WITH_TIMEOUT(!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--class"), QStringLiteral("^panelgallery$")})
                                                  .isEmpty(),
                                             10000);
                } else {
                    const int windows = mode == QLatin1String("dialog") ? 2 : 1;
                    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(title, QStringLiteral("panelgallery")).size(), windows,
                                              10000);
                }
                QTest::qWait(400);
                screenshot(QStringLiteral("session-%1-%2.png")
                               .arg(mode, english ? QStringLiteral("en") : QStringLiteral("zh")));
                stop(gallery);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
