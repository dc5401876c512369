/*
 * Checks which key events and pointer moves the injector hands to its platform, and which lines it
 * logs, using a platform and a log that record what they are given. A test sets the platform's
 * switches, makes its calls inside linesAddedBy, then compares the added lines, the posted events,
 * the moves and the calls made. One injector object serves the whole run: init resets the two
 * recorders around it, but nothing resets the injector itself. The pacer test also depends on real
 * time and a running event loop.
 */
#include "fakes/recordinglog.h"
#include "fakes/recordingplatform.h"
#include "injector/injectorplatform.h"
#include "injector/keyinjector.h"
#include "injector/pointerpacer.h"

#include <QtTest>

using namespace KeyInjector;
using Posted = RecordingPlatform::Posted;

// Test data columns travel through QVariant, so Qt's meta-type system has to know these types
// before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(std::vector<Posted>)
Q_DECLARE_METATYPE(RemoteExtra)

namespace {

// Builds the pair of events expected for one press: down, then up, with the same flags on both.
// press(96, flagShift) gives {96, true, flagShift} and {96, false, flagShift}, so a modifier
// missing from the release would fail the comparison.
std::vector<Posted> press(KeyCode key, EventFlags flags = 0)
{
    return {{key, true, flags}, {key, false, flags}};
}

} // namespace

// Qt Test runs the private slots, and a slot ending in _data fills the table for the slot it is
// named after. The rows of a table share this one object and its members.
class TestKeyInjector : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init before every row as well as every plain test. Assigning into the
        // existing object puts the switches back to their defaults and empties the recordings,
        // while the injector goes on working with the same platform.
        m_platform = RecordingPlatform();
        m_log.lines.clear();
    }

    void commandBecomesOnePress_data()
    {
        QTest::addColumn<RemoteCommand>("command");
        QTest::addColumn<bool>("permitted");
        QTest::addColumn<std::vector<Posted>>("events");
        QTest::addColumn<QStringList>("lines");

        // The log names the key as Linux does, whatever the program's own code for it.
        const auto posted = [](int key) {
            // Covers just the three keys this table uses: 124, 123, and 53 through the final
            // branch. A row with another key would need its own case here, or it would expect
            // KEY_ESC.
            const QString name = key == 124   ? QStringLiteral("KEY_RIGHT")
                                 : key == 123 ? QStringLiteral("KEY_LEFT")
                                              : QStringLiteral("KEY_ESC");
            return QStringList{QStringLiteral("tap 发出  uinput=true  XTEST=false  key=") + name};
        };
        QTest::newRow("next") << RemoteCommand(RemoteCommand::next) << true << press(124) << posted(124);
        QTest::newRow("previous") << RemoteCommand(RemoteCommand::previous) << true << press(123) << posted(123);
        // Starting a presentation is expected to send the same key as next, so the two rows differ
        // only in the command.
        QTest::newRow("startPresentation")
            << RemoteCommand(RemoteCommand::startPresentation) << true << press(124) << posted(124);
        QTest::newRow("endPresentation") << RemoteCommand(RemoteCommand::endPresentation) << true << press(53)
                                         << posted(53);
        QTest::newRow("ping") << RemoteCommand(RemoteCommand::ping) << true << std::vector<Posted>() << QStringList();
        // A ping reports success even when input is not permitted, since it presses nothing.
        QTest::newRow("ping without permission")
            << RemoteCommand(RemoteCommand::ping) << false << std::vector<Posted>() << QStringList();
    }

    void commandBecomesOnePress()
    {
        QFETCH(RemoteCommand, command);
        QFETCH(bool, permitted);
        QFETCH(std::vector<Posted>, events);
        QFETCH(QStringList, lines);

        // Only this one switch is set, the other staying at its default, which is why the expected
        // lines read uinput=true and XTEST=false.
        m_platform.trusted = permitted;
        bool result = false;
        // The lambda runs inside this comparison, so the result and the recordings are filled in
        // by the time the checks below read them.
        QCOMPARE(m_log.linesAddedBy([&] { result = m_injector.perform(command); }), lines);
        QVERIFY(result);
        QCOMPARE(m_platform.posted, events);
        // A ping must not even query the permissions: the list of platform calls stays empty, not
        // just the list of posted keys.
        if (command == RemoteCommand::ping)
            QVERIFY(m_platform.calls.isEmpty());
    }

    // Every key the program presses, and the name the log gives it: Linux's own.
    void extrasBecomeTheirKeys_data()
    {
        QTest::addColumn<RemoteExtra>("extra");
        QTest::addColumn<std::vector<Posted>>("events");
        QTest::addColumn<QString>("name");
        QTest::newRow("black screen: B") << RemoteExtra::key(RemoteExtra::blackScreen) << press(11) << "KEY_B";
        QTest::newRow("white screen: W") << RemoteExtra::key(RemoteExtra::whiteScreen) << press(13) << "KEY_W";
        QTest::newRow("first slide: Home") << RemoteExtra::key(RemoteExtra::firstSlide) << press(115) << "KEY_HOME";
        QTest::newRow("last slide: End") << RemoteExtra::key(RemoteExtra::lastSlide) << press(119) << "KEY_END";
        QTest::newRow("from the beginning: F5")
            << RemoteExtra::key(RemoteExtra::startFromBeginning) << press(96) << "KEY_F5";
        QTest::newRow("from the current slide: Shift+F5")
            << RemoteExtra::key(RemoteExtra::startFromCurrent) << press(96, flagShift) << "KEY_LEFTSHIFT+KEY_F5";
        // A pointer move given to perform is not turned into a key. The row expects a false
        // return, no event, no log line and, through the check on moved, no cursor movement
        // either.
        QTest::newRow("pointer: no key") << RemoteExtra::move(3, 4) << std::vector<Posted>() << QString();
    }
    void extrasBecomeTheirKeys()
    {
        QFETCH(RemoteExtra, extra);
        QFETCH(std::vector<Posted>, events);
        QFETCH(QString, name);
        m_platform.trusted = true;
        bool posted = false;
        const QStringList lines = m_log.linesAddedBy([&] { posted = m_injector.perform(extra); });
        // The expected return value is derived from the row: true where it lists events, false
        // where the list is empty.
        QCOMPARE(posted, !events.empty());
        QCOMPARE(m_platform.posted, events);
        QVERIFY(m_platform.moved.empty());
        QCOMPARE(lines, name.isEmpty()
                            ? QStringList()
                            : QStringList{QStringLiteral("tap 发出  uinput=true  XTEST=false  key=") + name});
    }

    // F5 reloads a web page instead of starting a show: with a browser in front it is not sent.
    // Where the window in front cannot be told (Wayland), it is.
    void startKeysAreHeldBackFromABrowser_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<RemoteExtra>("extra");
        QTest::addColumn<QString>("line"); // empty: posted as usual
        const RemoteExtra fromStart = RemoteExtra::key(RemoteExtra::startFromBeginning);
        const RemoteExtra fromHere = RemoteExtra::key(RemoteExtra::startFromCurrent);
        // A null name stands for a front window that cannot be told, and the key is posted in that
        // case.
        QTest::newRow("cannot tell") << QString() << fromStart << QString();
        QTest::newRow("a presentation program") << "libreoffice-impress" << fromStart << QString();
        QTest::newRow("firefox") << "firefox" << fromStart
                                 << QStringLiteral("tap 拒绝  key=KEY_F5  原因=前台是浏览器 firefox");
        QTest::newRow("chrome, Shift+F5")
            << "Google-chrome" << fromHere
            << QStringLiteral("tap 拒绝  key=KEY_LEFTSHIFT+KEY_F5  原因=前台是浏览器 Google-chrome");
        QTest::newRow("chromium") << "Chromium" << fromStart
                                  << QStringLiteral("tap 拒绝  key=KEY_F5  原因=前台是浏览器 Chromium");
        // The browser check concerns the start keys alone: with firefox in front, Home is still
        // posted.
        QTest::newRow("other keys still go to a browser")
            << "firefox" << RemoteExtra::key(RemoteExtra::firstSlide) << QString();
    }
    void startKeysAreHeldBackFromABrowser()
    {
        QFETCH(QString, front);
        QFETCH(RemoteExtra, extra);
        QFETCH(QString, line);
        m_platform.trusted = true;
        m_platform.frontClass = front;
        bool posted = false;
        const QStringList lines = m_log.linesAddedBy([&] { posted = m_injector.perform(extra); });
        // The expected line doubles as the expected outcome: empty means posted and true, filled
        // means nothing posted and false.
        QCOMPARE(posted, line.isEmpty());
        QCOMPARE(m_platform.posted.empty(), !line.isEmpty());
        if (!line.isEmpty()) {
            QCOMPARE(lines, QStringList{line});
            // The refusal text must carry the window's name exactly as the platform gave it, so
            // Google-chrome keeps its capital letter.
            QVERIFY2(m_injector.lastRefusal().contains(front), qPrintable(m_injector.lastRefusal()));
        }
    }

    void pointerTakesTheKeysRouteAndLogsOnlyWhenAsked()
    {
        // With this switch alone the route is XTEST, shown as uinput=false and XTEST=true in the
        // line and as (0,1) in the recorded source calls.
        m_platform.preflight = true;
        QCOMPARE(m_log.linesAddedBy([&] {
            QVERIFY(m_injector.movePointer(5, -7, true));
            // The last argument asks for a log line. This move passes false, so two successful
            // moves leave one line, yet each move creates a pointer source of its own.
            QVERIFY(m_injector.movePointer(-1, 0, false));
        }),
                 QStringList{QStringLiteral("pointer 发出  uinput=false  XTEST=true")});
        QCOMPARE(m_platform.moved, (std::vector<std::pair<int, int>>{{5, -7}, {-1, 0}}));
        QCOMPARE(m_platform.calls.filter(QStringLiteral("createPointerSource")),
                 QStringList(2, QStringLiteral("createPointerSource(0,1)")));

        // Without either permission the move is refused and logged. The size stays at 2 because
        // the earlier moves are still recorded.
        m_platform.preflight = false;
        QCOMPARE(m_log.linesAddedBy([&] { QVERIFY(!m_injector.movePointer(5, 5, true)); }),
                 QStringList{QStringLiteral("pointer 拒绝  uinput=false  XTEST=false")});
        QCOMPARE(m_platform.moved.size(), size_t(2));
        QVERIFY(m_platform.posted.empty());
    }

    // However many writes arrive, the cursor gets the first at once, then one sum per frame,
    // capped; the log hears of it once per burst.
    void pacerCoalescesAFloodIntoBoundedFrames()
    {
        m_platform.trusted = true;
        PointerPacer pacer(m_injector);
        const int cap = PointerPacer::maxPerFrame;
        QElapsedTimer clock;
        const QStringList lines = m_log.linesAddedBy([&] {
            clock.start();
            // The first add reaches the platform at once and whole, as the check on the front
            // entry shows; the other 9999 have to be gathered into later frames.
            for (int i = 0; i < 10000; ++i)
                pacer.add(127, -128);
            QCOMPARE(m_platform.moved.front(), std::make_pair(127, -128));
            // Waiting here runs the event loop, which lets the gathered sum go out as a second
            // move.
            QTRY_VERIFY_WITH_TIMEOUT(m_platform.moved.size() >= 2, 5000);
            // The frame after the last sum gathered nothing: the run ends without an empty move.
            QTest::qWait(5 * int(PointerPacer::frame.count()));
        });
        // Counts the whole frames that fitted into the elapsed time. The bound adds two: one for
        // the immediate first move and one for the part of a frame the division cuts off. If a
        // frame were 10 ms, 57 ms would give 5 frames and allow 7 moves.
        const qint64 frames = clock.elapsed() / PointerPacer::frame.count();
        QVERIFY2(qint64(m_platform.moved.size()) <= 2 + frames, qPrintable(QString::number(m_platform.moved.size())));
        // Starts at 1 because the first move is passed on as it came. Later ones are sums, which
        // must keep the flood's direction (right and up, so x above 0 and y below 0) and stay
        // within the cap on both axes.
        for (size_t i = 1; i < m_platform.moved.size(); ++i)
            QVERIFY(m_platform.moved[i].first > 0 && m_platform.moved[i].first <= cap && m_platform.moved[i].second < 0
                    && m_platform.moved[i].second >= -cap);
        // A frame's worth of this flood is far more than the cap: what waited was cut to it.
        QVERIFY(std::find(m_platform.moved.begin(), m_platform.moved.end(), std::make_pair(cap, -cap))
                != m_platform.moved.end());
        QCOMPARE(lines, QStringList{QStringLiteral("pointer 发出  uinput=true  XTEST=false")});
        const size_t before = m_platform.moved.size();

        // A move after the run goes at once; opposite moves within the next frame cancel out.
        pacer.add(3, 3);
        // This move and the next wait together and add up to (0,0), which must not be sent. The
        // count therefore grows by one, and the last recorded move is still the first (3,3).
        pacer.add(-3, -3);
        pacer.add(3, 3);
        QTest::qWait(5 * int(PointerPacer::frame.count()));
        QCOMPARE(m_platform.moved.back(), std::make_pair(3, 3));
        QCOMPARE(m_platform.moved.size(), before + 1);
        // After a pause longer than a burst, the log hears of the pointer again.
        QTest::qWait(int(RemoteExtra::pointerBurstGap.count()) + 100);
        // The move goes out and is logged inside the call itself, so no wait is needed before
        // comparing.
        QCOMPARE(m_log.linesAddedBy([&] { pacer.add(0, 2); }),
                 QStringList{QStringLiteral("pointer 发出  uinput=true  XTEST=false")});
        QCOMPARE(m_platform.moved.back(), std::make_pair(0, 2));

        // What gathered behind a move that went out is dropped, not sent a frame later.
        QTest::qWait(5 * int(PointerPacer::frame.count()));
        const size_t sent = m_platform.moved.size();
        pacer.add(4, 0);
        // Falls within the frame opened by (4,0) and so waits. After the drop the count has risen
        // by one and (9,9) never appears.
        pacer.add(9, 9);
        pacer.drop();
        QTest::qWait(5 * int(PointerPacer::frame.count()));
        QCOMPARE(m_platform.moved.size(), sent + 1);
        QCOMPARE(m_platform.moved.back(), std::make_pair(4, 0));
    }

    void gate_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("preflight");
        QTest::addColumn<bool>("sourceAvailable");
        // These two switches let the platform fail to make one half of a press, separately for
        // key-down and key-up.
        QTest::addColumn<bool>("makesKeyDown");
        QTest::addColumn<bool>("makesKeyUp");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("result");
        QTest::addColumn<std::vector<Posted>>("events");
        QTest::addColumn<QString>("line");

        const std::vector<Posted> none;
        QTest::newRow("trusted only") << true << false << true << true << true << quint64(0) << true << press(124)
                                      << QStringLiteral("tap 发出  uinput=true  XTEST=false  key=KEY_RIGHT");
        QTest::newRow("preflight only") << false << true << true << true << true << quint64(0) << true << press(124)
                                        << QStringLiteral("tap 发出  uinput=false  XTEST=true  key=KEY_RIGHT");
        QTest::newRow("both") << true << true << true << true << true << quint64(0) << true << press(124)
                              << QStringLiteral("tap 发出  uinput=true  XTEST=true  key=KEY_RIGHT");
        // The missing permission is the reason given here although a source would be available;
        // the call list checked in gate shows that none is requested.
        QTest::newRow("neither") << false << false << true << true << true << quint64(0) << false << none
                                 << QStringLiteral(
                                        "tap 拒绝  uinput=false  XTEST=false  key=KEY_RIGHT  原因=没有输入权限");
        QTest::newRow("no event source")
            << true << true << false << true << true << quint64(0) << false << none
            << QStringLiteral("tap 拒绝  uinput=true  XTEST=true  key=KEY_RIGHT  原因=没有可用的发送途径");
        // A route without a key code for it (XTEST on a keymap that lacks the key) posts nothing.
        QTest::newRow("no key-down event")
            << true << false << true << false << true << quint64(0) << false << none
            << QStringLiteral("tap 拒绝  uinput=true  XTEST=false  key=KEY_RIGHT  原因=布局里没有这个键");
        // Key-down can be made here but key-up cannot, and still nothing may be posted: a lone
        // key-down would leave the key held.
        QTest::newRow("no key-up event")
            << false << true << true << true << false << quint64(0) << false << none
            << QStringLiteral("tap 拒绝  uinput=false  XTEST=true  key=KEY_RIGHT  原因=布局里没有这个键");
        QTest::newRow("no event at all: refused with the source's reason")
            << true << false << true << false << false << quint64(0) << false << none
            << QStringLiteral("tap 拒绝  uinput=true  XTEST=false  key=KEY_RIGHT  原因=布局里没有这个键");
        // The flags must arrive on both the down and the up event, and the log puts the modifiers'
        // names before the key's.
        QTest::newRow("caller's flags replace the source's")
            << true << false << true << true << true << quint64(flagControl | flagCommand) << true
            << press(124, flagControl | flagCommand)
            << QStringLiteral("tap 发出  uinput=true  XTEST=false  key=KEY_LEFTCTRL+KEY_LEFTMETA+KEY_RIGHT");
    }

    void gate()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, preflight);
        QFETCH(quint64, flags);
        QFETCH(bool, result);
        QFETCH(std::vector<Posted>, events);
        QFETCH(QString, line);
        m_platform.trusted = trusted;
        m_platform.preflight = preflight;
        QFETCH(bool, sourceAvailable);
        m_platform.sourceAvailable = sourceAvailable;
        QFETCH(bool, makesKeyDown);
        m_platform.makesKeyDown = makesKeyDown;
        QFETCH(bool, makesKeyUp);
        m_platform.makesKeyUp = makesKeyUp;

        // Starts as the opposite of the expected value, so the check fails unless the lambda
        // really assigns it.
        bool tapped = !result;
        // A zero in the flags column selects the one-argument tap, so the rows without flags also
        // cover what that call uses by default.
        const QStringList lines = m_log.linesAddedBy(
            [&] { tapped = flags ? m_injector.tap(rightArrow, flags) : m_injector.tap(rightArrow); });

        QCOMPARE(tapped, result);
        QCOMPARE(lines, QStringList{line});
        // A refusal leaves a reason and a success leaves none. As the injector lives on between
        // rows, a successful tap must also clear the text of an earlier refusal.
        QCOMPARE(m_injector.lastRefusal().isEmpty(), result);
        QCOMPARE(m_platform.posted, events);
        // Both permissions are read, in this order, even if the first already allows the press. A
        // source is requested only when at least one holds, with the two values as arguments:
        // trusted only gives createEventSource(1,0).
        QStringList calls{QStringLiteral("isTrusted"), QStringLiteral("preflightPost")};
        if (trusted || preflight)
            calls << QStringLiteral("createEventSource(%1,%2)").arg(trusted).arg(preflight);
        QCOMPARE(m_platform.calls, calls);
        // The reads the panel shows are the ones the press went by, made afresh.
        m_platform.calls.clear();
        QCOMPARE(m_injector.isTrusted(), trusted);
        QCOMPARE(m_injector.preflightPost(), preflight);
        QCOMPARE(m_platform.calls, QStringList({QStringLiteral("isTrusted"), QStringLiteral("preflightPost")}));
    }

    // Changes the permissions between presses on one injector, to show that a press goes by the
    // state at its own moment and that a refusal does not block the next one.
    void pressesFollowOneAnother()
    {
        m_platform.preflight = true;
        QVERIFY(m_injector.perform(RemoteCommand::next));
        m_platform.preflight = false;
        QVERIFY(!m_injector.perform(RemoteCommand::previous));
        m_platform.trusted = true;
        QVERIFY(m_injector.perform(RemoteCommand::endPresentation));

        // Four events are expected: 124 down and up, then 53 down and up. The refused press in the
        // middle adds none, but it does read both permissions, hence the counts of three.
        std::vector<Posted> expected = press(124);
        for (const Posted &each : press(53))
            expected.push_back(each);
        QCOMPARE(m_platform.posted, expected);
        QCOMPARE(m_platform.calls.count(QStringLiteral("isTrusted")), 3);
        QCOMPARE(m_platform.calls.count(QStringLiteral("preflightPost")), 3);
    }

private:
    // The order matters: members are built from top to bottom, and the injector is constructed
    // from the two above it. They are also destroyed after it.
    RecordingPlatform m_platform;
    RecordingLog m_log;
    Injector m_injector{m_platform, m_log};
};

// Provides a main with a QCoreApplication, which is enough for the event loop the pacer test waits
// on and needs no display.
QTEST_GUILESS_MAIN(TestKeyInjector)
#include "test_keyinjector.moc"
