// The program on a real X server: Xvfb, the tray host trayer (started after the program, as a
// desktop whose panel comes up late would), a fake bluetoothd on a private system bus and a
// focused X window that stands for the presentation program. Run twice: in Chinese without a
// window manager, and in English under openbox (FLIPMOTE_TEST_WM, FLIPMOTE_TEST_LANG).
#include "fakes/fakebluez.h"
#include "fakes/xkeyrecorder.h"
#include "fakes/xvfbserver.h"
#include "link/remotelink.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Drives the built program from outside: remote commands go in through a fake bluetoothd, and the
// results are read back as key events, window geometry, cursor position and the settings file. The
// test slots run in the order they are declared and build on each other. The tray test finds the
// icon that later tests click, the question test adds the phone, and the next one gets it trusted,
// which the slide and extras tests need. Tests that open the panel close it again, so that the
// next click on the icon opens it.
struct Geometry {
    QString id;
    QRect rect;
};

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    XvfbServer xvfb{"1280x800x24"};
    QProcess trayer, program, windowManager;
    // With the variable unset this is false, so the Chinese title and suffix are the default.
    const bool english = qEnvironmentVariable("FLIPMOTE_TEST_LANG").startsWith(QLatin1String("en"));
    const QString title = english ? QStringLiteral("Flipmote") : QStringLiteral("页灵");
    const QString suffix = english ? QStringLiteral("-en") : QStringLiteral("-zh");
    QByteArray display;
    PrivateSystemBus bus;
    // Created in initTestCase, as it needs the address of a started bus. Declared after bus, so it
    // is destroyed before it.
    std::unique_ptr<FakeBluez> bluez;
    XKeyRecorder recorder;
    QDBusObjectPath phone;
    // The window that had the focus before the program started; the focus checks compare against
    // its id.
    QString presentationWindow;
    // In screen coordinates, stored once by the tray test. Later clicks go to its centre, so the
    // icon must stay where it was found.
    QRect icon;

    // Built anew on each call from the current display and bus address, so the program's copy has
    // to be taken after bus has started. All user directories point into the temporary home, which
    // keeps the tester's own settings out of the run.
    QProcessEnvironment desktopEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The machine may have no Chinese locale; LANGUAGE picks the program's language over a
        // locale the C library has.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), english ? QStringLiteral("en") : QStringLiteral("zh_CN"));
        env.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        // Keeps the child processes off the session bus of whoever runs the test.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        return env;
    }

    // Runs a tool to its end and returns its trimmed standard output. The exit code is not looked
    // at: a tool that fails to start gives a warning and an empty string, which callers see as
    // nothing found. A tool still running after 10 s is killed when p is destroyed.
    QString run(const QString &tool, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = desktopEnv();
        // The tools match window titles by pattern; the C locale reads any UTF-8 title.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(tool, args);
        if (!p.waitForFinished(10000))
            qWarning() << tool << "did not finish";
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QString focus() { return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}); }

    // Two steps: a search gives the ids, then each id is asked for its geometry as lines such as
    // WIDTH=300. The pattern is a regular expression, so callers anchor it to match a whole title.
    // A key missing from the output counts as 0.
    QList<Geometry> visibleWindowsNamed(const QString &pattern)
    {
        QList<Geometry> out;
        const QStringList ids =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &id : ids) {
            const QString shell =
                run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            QHash<QString, int> v;
            for (const QString &line : shell.split(QLatin1Char('\n'))) {
                const QStringList kv = line.split(QLatin1Char('='));
                if (kv.size() == 2)
                    v.insert(kv[0], kv[1].toInt());
            }
            out << Geometry{id, QRect(v[QStringLiteral("X")], v[QStringLiteral("Y")], v[QStringLiteral("WIDTH")],
                                      v[QStringLiteral("HEIGHT")])};
        }
        return out;
    }

    // The program's icon window, when it sits inside the tray host's window tree.
    std::optional<QRect> embeddedIcon()
    {
        const QStringList lines = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                      .split(QLatin1Char('\n'));
        // Captures the indent, the name with its class, the size and the absolute corner; the
        // offset within the parent is matched but not kept. A line ending in "24x24+0+0  +1250+2"
        // gives QRect(1250, 2, 24, 24). Header lines do not match and leave the ancestors
        // untouched.
        static const QRegularExpression entry(QStringLiteral(
            "^(\\s*)0x[0-9a-f]+ (.*)\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
        QList<std::pair<int, QString>> ancestors;
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = entry.match(line);
            if (!m.hasMatch())
                continue;
            const int indent = int(m.captured(1).size());
            // Indentation is depth in the tree, so entries at the same depth or deeper are not
            // ancestors of this line. With indents 5, 8, 5 the third line removes both earlier
            // ones. What remains is the path from the root to its parent.
            while (!ancestors.isEmpty() && ancestors.last().first >= indent)
                ancestors.removeLast();
            const QString name = m.captured(2);
            bool inTray = false;
            // Looks at the whole path and not just the parent, since the tray host may put windows
            // of its own between its top window and the icon.
            for (const auto &a : ancestors)
                inTray = inTray || a.second.contains(QStringLiteral("\"trayer\""));
            if (inTray && name.contains(QStringLiteral("(\"flipmote\" \"flipmote\")")))
                return QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(),
                             m.captured(4).toInt());
            ancestors << std::pair{indent, name};
        }
        return std::nullopt;
    }

    void screenshot(const QString &name)
    {
        QDir().mkpath(QStringLiteral(FLIPMOTE_ARTIFACTS));
        const QString file = QStringLiteral(FLIPMOTE_ARTIFACTS "/") + name;
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
        // A file that was never written has size 0 as well. A failure here marks the test as
        // failed but returns only from this helper; the calling test goes on.
        QVERIFY2(QFile(file).size() > 0, qPrintable(file));
        qInfo("screenshot: %s", qPrintable(file));
    }

    void click(const QPoint &p)
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                                        QStringLiteral("click"), QStringLiteral("1")});
    }

    // The panel and the question have the same title, so width tells them apart: 300 is the panel,
    // any other width the question. Changing the panel's width means changing both this and
    // dialog().
    std::optional<Geometry> panel()
    {
        for (const Geometry &g : visibleWindowsNamed(QLatin1Char('^') + title + QLatin1Char('$')))
            if (g.rect.width() == 300)
                return g;
        return std::nullopt;
    }

    std::optional<Geometry> dialog()
    {
        for (const Geometry &g : visibleWindowsNamed(QLatin1Char('^') + title + QLatin1Char('$')))
            if (g.rect.width() != 300)
                return g;
        return std::nullopt;
    }

    // Clicks the question's Allow button, which sits at a fixed place from the window's bottom
    // right corner; placed relative to the window, whatever frame a window manager adds.
    void clickAllow(const Geometry &dialog)
    {
        // Comes to 170 left of the right edge and 27 above the bottom. In a window of 400 by 200
        // the click lands at (230, 173). A change to the question's button row has to be followed
        // here.
        const QPoint p(dialog.rect.width() - (12 + 100 + 8 + 50), dialog.rect.height() - (12 + 15));
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"), dialog.id, QString::number(p.x()),
             QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    // Reads the settings file the program writes under the XDG_CONFIG_HOME set in desktopEnv(). A
    // missing file or key gives an empty list and so false. It says that some device is trusted,
    // not which one.
    bool phoneTrusted()
    {
        const QString store = home.filePath(QStringLiteral("config/Flipmote/Flipmote.conf"));
        return !QSettings(store, QSettings::NativeFormat)
                    .value(QStringLiteral("flipmote.trustedCentrals"))
                    .toStringList()
                    .isEmpty();
    }

    // True when the write is accepted and the next two recorded events are the press and the
    // release of Right. Events left over from an earlier step would be taken first and make this
    // false, so tests must use up the keys they cause.
    bool phoneTurnsTheSlide(const QDBusObjectPath &phone)
    {
        if (!bluez->waitForResult(bluez->write(phone, QByteArray(1, 1), RemoteLink::command()))
                 .value(QStringLiteral("ok"))
                 .toBool())
            return false;
        const std::vector<XKeyRecorder::Key> keys = recorder.take(2, 5000ms);
        // The size is checked first because take() may come back with fewer keys when its time
        // runs out.
        return keys.size() == 2 && keys[0] == (XKeyRecorder::Key{true, QStringLiteral("Right"), false})
               && keys[1] == (XKeyRecorder::Key{false, QStringLiteral("Right"), false});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        for (const char *dir : {"home", "config", "data", "cache", "state", "runtime"})
            QVERIFY(QDir(home.path()).mkpath(QLatin1String(dir)));
        // The runtime directory has to be accessible to its owner alone, as the XDG base directory
        // rules ask.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QVERIFY2(xvfb.start(), "Xvfb did not start");
        display = xvfb.display();
        // In the run without a window manager the process is never started; cleanupTestCase()
        // skips it by its state.
        if (qEnvironmentVariable("FLIPMOTE_TEST_WM") == QLatin1String("openbox")) {
            windowManager.setProcessEnvironment(desktopEnv());
            windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            QVERIFY(windowManager.waitForStarted(5000));
            // A window manager owns the screen's WM_S0 selection once it manages windows.
            QTRY_VERIFY_WITH_TIMEOUT(
                run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QStringLiteral("window id")),
                10000);
        }

        QString error;
        // The fake service connects to this bus, and both have to be up before the program starts
        // and looks for Bluetooth.
        QVERIFY2(bus.start(&error), qPrintable(error));
        bluez = std::make_unique<FakeBluez>(bus.address());
        QVERIFY2(bluez->start(&error), qPrintable(error));

        QVERIFY(recorder.open(display));
        // Read before the program starts, so it cannot be one of the program's own windows.
        presentationWindow = focus();
        QVERIFY(!presentationWindow.isEmpty());

        program.setProcessEnvironment(desktopEnv());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(FLIPMOTE_PROGRAM), {});
        QVERIFY(program.waitForStarted(5000));
    }

    void iconIsEmbeddedWhenTheTrayHostComesLate()
    {
        // Leaves the program half a second alone on a desktop without a tray host. That it still
        // runs afterwards shows that the missing tray did not end it.
        QTest::qWait(500);
        QVERIFY(!embeddedIcon());
        QCOMPARE(program.state(), QProcess::Running);

        trayer.setProcessEnvironment(desktopEnv());
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(trayer.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(embeddedIcon().has_value(), 10000);
        icon = *embeddedIcon();
        // The tray is 24 high; the range leaves room for the host's own padding or scaling.
        QVERIFY(icon.width() >= 16 && icon.width() <= 32);
    }

    void clickOpensPanelAndFocusStays()
    {
        QCOMPARE(focus(), presentationWindow);
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 5000);
        const Geometry g = *panel();
        QCOMPARE(g.rect.width(), 300);
        // QRect::bottom() is the last row inside the rectangle: an icon at y 0 with height 24 has
        // bottom 23. A panel starting at 23 or lower passes.
        QVERIFY2(g.rect.top() >= icon.bottom(), "the panel opens under the icon");
        QVERIFY(g.rect.left() <= icon.center().x() && icon.center().x() <= g.rect.right());
        QCOMPARE(focus(), presentationWindow);
        screenshot(QStringLiteral("e2e-panel-open.png"));

        // A click elsewhere closes it and a click on the icon opens it again; focus never moves.
        click(QPoint(500, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!panel().has_value(), 5000);
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 5000);
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!panel().has_value(), 5000);
        QCOMPARE(focus(), presentationWindow);
    }

    // The question appears without taking the keyboard: a Return meant for the slides reaches
    // the slides and approves nothing, and the slides keep every key.
    void theQuestionNeverTakesTheKeyboard()
    {
        // A write has somewhere to go only once the program has registered its application with
        // the fake service.
        QTRY_VERIFY_WITH_TIMEOUT(!bluez->registrations().value(QStringLiteral("apps")).toArray().isEmpty(), 10000);
        phone = bluez->addDevice(QStringLiteral("AA:BB:CC:DD:EE:01"));
        // The first write from a phone the program does not know is what brings up the question.
        QVERIFY(bluez->waitForResult(bluez->write(phone, QByteArray(1, 1), RemoteLink::command()))
                    .value(QStringLiteral("ok"))
                    .toBool());
        QTRY_VERIFY_WITH_TIMEOUT(dialog().has_value(), 10000);
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        // One Return is two events, press and release. Taking both leaves none behind for the next
        // test's key check.
        const std::vector<XKeyRecorder::Key> keys = recorder.take(2, 5000ms);
        QCOMPARE(keys.size(), size_t(2));
        QCOMPARE(keys[0], (XKeyRecorder::Key{true, QStringLiteral("Return"), false}));
        QCOMPARE(focus(), presentationWindow);
        // Gives a mistaken approval time to reach the settings file before its absence is checked.
        QTest::qWait(500);
        QVERIFY(!phoneTrusted());
        QVERIFY(dialog().has_value());
        screenshot(QStringLiteral("e2e-dialog%1.png").arg(suffix));
    }

    // With the question up, the tray icon still opens the panel, and Allow in the question
    // still takes the click while the panel is open.
    void allowWithThePanelOpen()
    {
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 5000);
        QTest::qWait(1200); // past the moment in which Allow cannot be pressed
        screenshot(QStringLiteral("e2e-dialog-and-panel%1.png").arg(suffix));
        const std::optional<Geometry> question = dialog();
        QVERIFY(question.has_value());
        clickAllow(*question);
        // The approval has to show in two places, the stored list and the question going away,
        // while the panel stays open.
        QTRY_VERIFY_WITH_TIMEOUT(phoneTrusted(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog().has_value(), 5000);
        QVERIFY(panel().has_value());

        // Back to the presentation: the next command arrives there as a Right key.
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!panel().has_value(), 5000);
        // The focus is set and not assumed, as the clicks on the question and the panel may have
        // moved it under a window manager.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), presentationWindow});
        QCOMPARE(focus(), presentationWindow);
        QVERIFY(phoneTurnsTheSlide(phone));
    }

    // A stranger with a new address every 200 ms for 20 s while the phone turns slides: at most
    // one question ever shows (none, as a talk is on), the focus never moves and every slide
    // key arrives.
    void strangersDuringATalk()
    {
        int mostDialogs = 0;
        int phoneKeys = 0;
        for (int i = 0; i < 100; ++i) {
            // The last two address bytes are i in hexadecimal, so each round is a new device: i =
            // 26 gives C0:00:00:00:00:1a.
            const QDBusObjectPath stranger = bluez->addDevice(QStringLiteral("C0:00:00:00:%1:%2")
                                                                  .arg(i / 256, 2, 16, QLatin1Char('0'))
                                                                  .arg(i % 256, 2, 16, QLatin1Char('0')),
                                                              QStringLiteral("random"));
            // The result is not waited for, so a stranger's write does not hold up the phone's
            // turn.
            bluez->write(stranger, QByteArray(1, 1), RemoteLink::command());
            // True for i = 0, 5, up to 95, which makes the 20 slide keys checked below. The other
            // 80 rounds wait 200 ms each, 16 s in all.
            if (i % 5 == 0) {
                QVERIFY2(phoneTurnsTheSlide(phone), qPrintable(QStringLiteral("slide key %1").arg(phoneKeys)));
                ++phoneKeys;
                mostDialogs = std::max<int>(mostDialogs, dialog() ? 1 : 0);
                QCOMPARE(focus(), presentationWindow);
            } else {
                QTest::qWait(200);
            }
        }
        QVERIFY(mostDialogs <= 1);
        QCOMPARE(phoneKeys, 20);
        QCOMPARE(focus(), presentationWindow);
        // The waiting request is in the panel instead.
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 5000);
        QTest::qWait(300);
        screenshot(QStringLiteral("e2e-panel-request-waits%1.png").arg(suffix));
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!panel().has_value(), 5000);
    }

    void trayMenuOnRightClick()
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()),
             QStringLiteral("click"), QStringLiteral("3")});
        // The menu is not looked up as a window; a fixed wait lets it appear before the picture is
        // taken.
        QTest::qWait(800);
        screenshot(QStringLiteral("e2e-tray-menu%1.png").arg(suffix));
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTest::qWait(300);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), presentationWindow});
        // Whatever key closed the menu may have reached the presentation; the next test counts keys.
        recorder.take(8, 300ms);
    }

    // The same phone, through the extras characteristic: each operation is its key in the
    // focused window, and the pointer moves the real cursor (here by XTEST: no uinput).
    void extrasBecomeKeysAndTheCursorMoves()
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), presentationWindow});
        using Key = XKeyRecorder::Key;
        // The last field of a key is whether Shift was down before the event. That is why it is
        // false on the press of Shift_L and true on its release. Each value is a single operation
        // byte, and its events must come in exactly this order.
        const QList<std::pair<QByteArray, std::vector<Key>>> cases{
            {"\x10", {{true, "b", false}, {false, "b", false}}},
            {"\x11", {{true, "w", false}, {false, "w", false}}},
            {"\x12", {{true, "Home", false}, {false, "Home", false}}},
            {"\x13", {{true, "End", false}, {false, "End", false}}},
            {"\x14", {{true, "F5", false}, {false, "F5", false}}},
            {"\x15", {{true, "Shift_L", false}, {true, "F5", true}, {false, "F5", true}, {false, "Shift_L", true}}},
        };
        for (const auto &[value, expected] : cases) {
            QVERIFY(bluez->waitForResult(bluez->write(phone, value, RemoteLink::extras()))
                        .value(QStringLiteral("ok"))
                        .toBool());
            // Takes as many events as expected. A surplus one would come up first in the next
            // case, or in the final check that nothing is left.
            QCOMPARE(recorder.take(int(expected.size()), 5000ms), expected);
        }

        const auto cursor = [this] {
            QHash<QString, int> v;
            for (const QString &line :
                 run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")})
                     .split(QLatin1Char('\n'))) {
                const QStringList kv = line.split(QLatin1Char('='));
                if (kv.size() == 2)
                    v.insert(kv[0], kv[1].toInt());
            }
            // The -1 defaults keep a failed reading from matching any position the test expects.
            return QPoint(v.value(QStringLiteral("X"), -1), v.value(QStringLiteral("Y"), -1));
        };
        // A known start away from the screen edges, so the move is not cut short.
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("400")});
        QTRY_COMPARE_WITH_TIMEOUT(cursor(), QPoint(640, 400), 5000);
        // The operation byte 0x20, then two signed bytes for x and y: 0x1e is 30 and 0xec is 236 -
        // 256 = -20. From (640, 400) the cursor ends at (670, 380).
        QVERIFY(bluez->waitForResult(bluez->write(phone, QByteArray("\x20\x1e\xec"), RemoteLink::extras()))
                    .value(QStringLiteral("ok"))
                    .toBool());
        QTRY_COMPARE_WITH_TIMEOUT(cursor(), QPoint(670, 380), 5000);
        // A bad value moves nothing and is refused.
        QCOMPARE(bluez->waitForResult(bluez->write(phone, QByteArray("\x20\x1e"), RemoteLink::extras()))
                     .value(QStringLiteral("error"))
                     .toString(),
                 QStringLiteral("org.bluez.Error.InvalidValueLength"));
        // Time for a wrong move to show; without it the cursor might be read too early.
        QTest::qWait(200);
        QCOMPARE(cursor(), QPoint(670, 380));
        QVERIFY(recorder.take(1, 200ms).empty());
    }

    void cleanupTestCase()
    {
        // The X server goes last, with the fixture, after the recorder's connection is closed.
        for (QProcess *p : {&program, &trayer, &windowManager}) {
            // Covers a process that was never started or has already ended. The others are asked
            // to end, killed after 3 s, and then waited for so that they are reaped.
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(1000);
        }
    }
};

// Without a GUI application object the test itself needs no display, so it can start before Xvfb
// does.
QTEST_GUILESS_MAIN(TestDesktop)
#include "test_desktop.moc"
