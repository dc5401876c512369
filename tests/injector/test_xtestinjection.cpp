#include "fakes/recordinglog.h"
#include "fakes/xkeyrecorder.h"
#include "fakes/xvfbserver.h"
#include "injector/injectorplatform.h"
#include "injector/keyinjector.h"

#include <QProcess>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace KeyInjector;
using namespace std::chrono_literals;
using Key = XKeyRecorder::Key;

Q_DECLARE_METATYPE(Key)

namespace {

std::vector<Key> pressed(const char *keysym, bool shift = false)
{
    const QString name = QString::fromLatin1(keysym);
    return {{true, name, shift}, {false, name, shift}};
}

// The system layer as the program keeps it: made once and never destroyed, so that no
// connection is closed on a server a case has already stopped.
Platform &systemLayer()
{
    static Platform *const layer = makeSystemPlatform().release();
    return *layer;
}

// Another client's window that a window manager would call active: its WM_CLASS set and the
// root's _NET_ACTIVE_WINDOW pointing at it.
class ActiveWindow
{
public:
    explicit ActiveWindow(const QByteArray &display) : m_display(XOpenDisplay(display.constData())) {}
    ~ActiveWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool activate(const char *windowClass)
    {
        if (!m_display)
            return false;
        const Window root = DefaultRootWindow(m_display);
        const Window window = XCreateSimpleWindow(m_display, root, 0, 0, 10, 10, 0, 0, 0);
        XClassHint hint{const_cast<char *>("name"), const_cast<char *>(windowClass)};
        XSetClassHint(m_display, window, &hint);
        const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(m_display, root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&window), 1);
        XSync(m_display, False);
        return true;
    }

private:
    Display *m_display;
};

} // namespace

// Found by QCOMPARE through the element type's namespace.
char *toString(const std::vector<Key> &keys)
{
    QByteArray text;
    for (const Key &key : keys)
        text += (key.press ? "+" : "-") + key.keysym.toLatin1() + (key.shift ? "(shift) " : " ");
    return qstrdup(text.constData());
}

// The system layer against real X servers. There is no /dev/uinput here, so keys go through
// XTEST. The layer keeps one connection for the process, so the cases run in order.
class TestXTestInjection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (m_injector.isTrusted())
            QSKIP("/dev/uinput is writable here: keys would go to the virtual keyboard, not to Xvfb");
    }

    void unreachableDisplayRefusesPosting()
    {
        qunsetenv("DISPLAY");
        QVERIFY(!m_injector.preflightPost());
        QVERIFY(!m_injector.tap(rightArrow));

        XvfbServer withoutXTest;
        QVERIFY(withoutXTest.start({QStringLiteral("-extension"), QStringLiteral("XTEST")}));
        qputenv("DISPLAY", withoutXTest.display());
        QVERIFY(!m_injector.preflightPost());
        QVERIFY(!m_injector.perform(RemoteCommand::next));
    }

    void focusedWindowReceivesTheKeys()
    {
        QVERIFY(m_server.start());
        qputenv("DISPLAY", m_server.display());
        XKeyRecorder window;
        QVERIFY(window.open(m_server.display()));
        QVERIFY(m_injector.preflightPost());

        for (const RemoteCommand command :
             {RemoteCommand::next, RemoteCommand::previous, RemoteCommand::startPresentation, RemoteCommand::ping,
              RemoteCommand::endPresentation})
            QVERIFY(m_injector.perform(command));

        std::vector<Key> expected;
        for (const char *name : {"Right", "Left", "Right", "Escape"}) {
            for (const Key &key : pressed(name))
                expected.push_back(key);
        }
        // One more than expected, to see that nothing else arrives.
        QCOMPARE(window.take(int(expected.size()) + 1, 500ms), expected);

        QVERIFY(m_injector.tap(rightArrow, flagShift));
        const std::vector<Key> shifted{
            {true, QStringLiteral("Shift_L"), false},
            {true, QStringLiteral("Right"), true},
            {false, QStringLiteral("Right"), true},
            {false, QStringLiteral("Shift_L"), true},
        };
        QCOMPARE(window.take(5, 500ms), shifted);
    }

    // Black and white screen type b and w whatever the server's layout, switched under the kept
    // connection between rows; a layout without them refuses the letters and says why, and
    // keeps pressing the keys every layout has.
    void lettersFollowTheLayout_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("hasLetters");
        QTest::addColumn<QStringList>("placed"); // the keys the log says b and w went out on
        QTest::newRow("us") << "us"
                            << "" << true << QStringList{"KEY_B", "KEY_W"};
        QTest::newRow("fr") << "fr"
                            << "" << true << QStringList{"KEY_B", "KEY_Z"};
        QTest::newRow("de") << "de"
                            << "" << true << QStringList{"KEY_B", "KEY_W"};
        QTest::newRow("dvorak") << "us"
                                << "dvorak" << true << QStringList{"KEY_N", "KEY_COMMA"};
        QTest::newRow("Greek alone") << "gr"
                                     << "" << false << QStringList();
    }

    void lettersFollowTheLayout()
    {
        QFETCH(QString, layout);
        QFETCH(QString, variant);
        QFETCH(bool, hasLetters);
        QFETCH(QStringList, placed);
        XKeyRecorder window;
        QVERIFY(window.open(m_server.display()));
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"),
                                   {QStringLiteral("-display"), QString::fromLatin1(m_server.display()),
                                    QStringLiteral("-layout"), layout, QStringLiteral("-variant"), variant}),
                 0);

        const QStringList lines = m_log.linesAddedBy([&] {
            QCOMPARE(m_injector.perform(RemoteExtra::key(RemoteExtra::blackScreen)), hasLetters);
            QCOMPARE(m_injector.perform(RemoteExtra::key(RemoteExtra::whiteScreen)), hasLetters);
            QVERIFY(m_injector.perform(RemoteExtra::key(RemoteExtra::startFromBeginning)));
        });
        std::vector<Key> expected;
        for (const char *name : {"b", "w", "F5"}) {
            if (hasLetters || QByteArray(name) == "F5") {
                for (const Key &key : pressed(name))
                    expected.push_back(key);
            }
        }
        QCOMPARE(window.take(int(expected.size()) + 1, 500ms), expected);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[2].endsWith(QStringLiteral("key=KEY_F5")), qPrintable(lines[2])); // no layout asked
        if (hasLetters) {
            QVERIFY2(lines[0].endsWith(QStringLiteral("key=KEY_B  键位=") + placed[0]), qPrintable(lines[0]));
            QVERIFY2(lines[1].endsWith(QStringLiteral("key=KEY_W  键位=") + placed[1]), qPrintable(lines[1]));
        } else {
            QVERIFY2(lines[0].startsWith(QStringLiteral("tap 拒绝")), qPrintable(lines[0]));
            QVERIFY2(lines[0].endsWith(QStringLiteral("X 服务器的键盘布局里没有键打出 b")), qPrintable(lines[0]));
            QVERIFY2(lines[1].endsWith(QStringLiteral("X 服务器的键盘布局里没有键打出 w")), qPrintable(lines[1]));
        }
    }

    // The window in front is read from the server as a window manager marks it: F5 reaches a
    // presentation program, and not a web browser, where it would reload the page.
    void startKeysFollowTheWindowInFront()
    {
        qunsetenv("WAYLAND_DISPLAY"); // an X11 session, where the window in front can be told
        XKeyRecorder window;
        QVERIFY(window.open(m_server.display()));
        ActiveWindow front(m_server.display());
        QVERIFY(front.activate("libreoffice-impress"));
        QCOMPARE(systemLayer().frontWindowClass(), QStringLiteral("libreoffice-impress"));
        QVERIFY(m_injector.perform(RemoteExtra::key(RemoteExtra::startFromBeginning)));
        QCOMPARE(window.take(2, 5000ms), pressed("F5"));

        QVERIFY(front.activate("Firefox"));
        QCOMPARE(systemLayer().frontWindowClass(), QStringLiteral("Firefox"));
        QVERIFY(!m_injector.perform(RemoteExtra::key(RemoteExtra::startFromCurrent)));
        QVERIFY(m_injector.perform(RemoteExtra::key(RemoteExtra::firstSlide)));
        // Home only: the refused Shift+F5 never left.
        QCOMPARE(window.take(3, 500ms), pressed("Home"));
    }

    void serverGoingAwayIsSurvivedAndANewOneIsUsed()
    {
        m_server.stop();
        QVERIFY(!m_injector.preflightPost());
        QVERIFY(!m_injector.perform(RemoteCommand::next));

        XvfbServer next;
        QVERIFY(next.start());
        qputenv("DISPLAY", next.display());
        {
            XKeyRecorder window;
            QVERIFY(window.open(next.display()));
            QVERIFY(m_injector.preflightPost());
            QVERIFY(m_injector.perform(RemoteCommand::endPresentation));
            QCOMPARE(window.take(2, 5000ms), pressed("Escape"));
        }

        // A press right after the server went away must not end the process either.
        next.stop();
        m_injector.tap(leftArrow);
        QVERIFY(!m_injector.preflightPost());
    }

private:
    RecordingLog m_log;
    Injector m_injector{systemLayer(), m_log};
    XvfbServer m_server;
};

QTEST_GUILESS_MAIN(TestXTestInjection)
#include "test_xtestinjection.moc"
