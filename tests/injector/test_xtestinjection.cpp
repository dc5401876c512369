#include "fakes/xkeyrecorder.h"
#include "fakes/xvfbserver.h"
#include "injector/injectorplatform.h"
#include "injector/keyinjector.h"

#include <QTemporaryDir>
#include <QtTest>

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
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
        if (isTrusted())
            QSKIP("/dev/uinput is writable here: keys would go to the virtual keyboard, not to Xvfb");
    }

    void unreachableDisplayRefusesPosting()
    {
        qunsetenv("DISPLAY");
        QVERIFY(!preflightPost());
        QVERIFY(!tap(rightArrow));

        XvfbServer withoutXTest;
        QVERIFY(withoutXTest.start({QStringLiteral("-extension"), QStringLiteral("XTEST")}));
        qputenv("DISPLAY", withoutXTest.display());
        QVERIFY(!preflightPost());
        QVERIFY(!perform(RemoteCommand::next));
    }

    void focusedWindowReceivesTheKeys()
    {
        QVERIFY(m_server.start());
        qputenv("DISPLAY", m_server.display());
        XKeyRecorder window;
        QVERIFY(window.open(m_server.display()));
        QVERIFY(preflightPost());

        for (const RemoteCommand command : {RemoteCommand::next, RemoteCommand::previous,
                                            RemoteCommand::startPresentation, RemoteCommand::ping,
                                            RemoteCommand::endPresentation})
            QVERIFY(perform(command));

        std::vector<Key> expected;
        for (const char *name : {"Right", "Left", "Right", "Escape"}) {
            for (const Key &key : pressed(name))
                expected.push_back(key);
        }
        // One more than expected, to see that nothing else arrives.
        QCOMPARE(window.take(int(expected.size()) + 1, 500ms), expected);

        QVERIFY(tap(rightArrow, flagShift));
        const std::vector<Key> shifted{
                {true, QStringLiteral("Shift_L"), false},
                {true, QStringLiteral("Right"), true},
                {false, QStringLiteral("Right"), true},
                {false, QStringLiteral("Shift_L"), true},
        };
        QCOMPARE(window.take(5, 500ms), shifted);
    }

    void serverGoingAwayIsSurvivedAndANewOneIsUsed()
    {
        m_server.stop();
        QVERIFY(!preflightPost());
        QVERIFY(!perform(RemoteCommand::next));

        XvfbServer next;
        QVERIFY(next.start());
        qputenv("DISPLAY", next.display());
        {
            XKeyRecorder window;
            QVERIFY(window.open(next.display()));
            QVERIFY(preflightPost());
            QVERIFY(perform(RemoteCommand::endPresentation));
            QCOMPARE(window.take(2, 5000ms), pressed("Escape"));
        }

        // A press right after the server went away must not end the process either.
        next.stop();
        tap(leftArrow);
        QVERIFY(!preflightPost());
    }

private:
    QTemporaryDir m_home;
    XvfbServer m_server;
};

QTEST_GUILESS_MAIN(TestXTestInjection)
#include "test_xtestinjection.moc"
