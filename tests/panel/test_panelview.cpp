/*
 * Drives the panel over a real Broadcaster and reads back what its widgets show. Each case builds
 * a Fixture, feeds in Bluetooth events as delegate callbacks or clicks child widgets found by
 * object name, and compares texts, visibility and the actions FakeSystem recorded. The stored
 * settings and the environment outlive a Fixture, so its constructor clears the settings, and
 * cases about the session type set that variable before the panel is built or refreshed.
 * Visibility is asked relative to the panel, which lets many cases run without showing it; those
 * that measure sizes show it and process events first.
 */
#include "fakes/fakeperipheral.h"
#include "fakes/fakesystem.h"
#include "fakes/recordinglog.h"
#include "panel/panelstyle.h"
#include "panel/panelview.h"
#include "panel/panelwidgets.h"
#include "peripheral/broadcaster.h"
#include "peripheral/settingstruststore.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// The panel names a device by the first four digits of its identifier, in upper case: A1B2 for
// this one and 9F3A for the next.
const QUuid centralA{QStringLiteral("{a1b2c3d4-0000-4000-8000-0000000000aa}")};
const QUuid centralB{QStringLiteral("{9f3a0000-0000-4000-8000-0000000000bb}")};

// A Broadcaster on a fake Bluetooth stack, with no prompt so a request stays pending, and a
// panel on recorded system actions.
struct Fixture {
    // Borrowed: the fake belongs to the unique_ptr handed to the Broadcaster, and makeManager
    // below fills this in. Cases use it straight after construction.
    FakePeripheralManager *manager = nullptr;
    RecordingLog log;
    std::unique_ptr<Broadcaster> broadcaster;
    FakeSystem system;
    // Declared last and so destroyed first, while the broadcaster and the system it was built on
    // still exist. The broadcaster likewise goes before the log it was given.
    std::unique_ptr<PanelView> panel;

    // The two flags are the routes for keys: trusted stands for /dev/uinput and preflight for
    // XTEST. The stored list is what the trust store finds at start, and a null prompt leaves
    // requests to be answered from the panel or by the case.
    explicit Fixture(const QStringList &stored = {}, bool trusted = false, bool preflight = false,
                     std::shared_ptr<ApprovalPrompt> prompt = {})
    {
        // These are the program's real settings names. They lead to a temporary directory because
        // initTestCase() has redirected XDG_CONFIG_HOME, which must happen before any Fixture
        // exists.
        QSettings store(QStringLiteral("Flipmote"), QStringLiteral("Flipmote"));
        store.clear();
        // Without stored devices the key stays absent, as on a first start, instead of holding an
        // empty list.
        if (!stored.isEmpty())
            store.setValue(QStringLiteral("flipmote.trustedCentrals"), stored);
        store.sync();

        Broadcaster::Environment env;
        // The lambda keeps this pointer, so a Fixture must stay at the address where it was built.
        env.makeManager = [this](Bt::PeripheralManagerDelegate &delegate) {
            auto m = std::make_unique<FakePeripheralManager>(delegate);
            manager = m.get();
            return m;
        };
        env.trustStore = std::make_shared<SettingsTrustStore>();
        env.approvalPrompt = std::move(prompt);
        broadcaster = std::make_unique<Broadcaster>(std::move(env), log);
        // Both flags are set before the panel is made, because the panel reads them while it is
        // being built: trusted() is right without a refresh.
        system.trusted = trusted;
        system.preflight = preflight;
        panel = std::make_unique<PanelView>(*broadcaster, system.actions());
    }

    template<typename T = QWidget>
    T *find(const char *name) const
    {
        // A misspelt name gives null, which the callers here dereference at once; the warning
        // printed first tells which name it was.
        T *w = panel->findChild<T *>(QLatin1String(name));
        if (!w)
            qWarning("no child named %s", name);
        return w;
    }

    QString text(const char *name) const { return find<QLabel>(name)->text(); }
    // Asks whether the widget would be visible if the panel were, so the answer holds for a panel
    // that was never shown.
    bool shown(const char *name) const { return find(name)->isVisibleTo(panel.get()); }

    QList<QWidget *> trustedRows() const { return panel->findChildren<QWidget *>(QStringLiteral("trustedRow")); }

    QList<ElidedLabel *> shownRecentRows() const
    {
        // Hidden labels can carry the same name, so the visible ones are picked out. Cases compare
        // the result by index with the broadcaster's recent list, which makes the order of the
        // children matter.
        QList<ElidedLabel *> rows;
        for (ElidedLabel *row : panel->findChildren<ElidedLabel *>(QStringLiteral("recentRow")))
            if (row->isVisibleTo(panel.get()))
                rows << row;
        return rows;
    }

    void write(const QUuid &central, quint8 command)
    {
        // The callback is called directly and the panel follows within the call, so cases check
        // the widgets on the next line without running the event loop.
        broadcaster->peripheralManagerDidReceiveWrite(
            *manager, Bt::AttRequest{QByteArray(1, char(command)), Bt::Central{central}});
    }
    void connect(const QUuid &central)
    {
        broadcaster->peripheralManagerCentralDidConnect(*manager, Bt::Central{central});
    }
    void disconnect(const QUuid &central)
    {
        broadcaster->peripheralManagerCentralDidDisconnect(*manager, Bt::Central{central});
    }
};

} // namespace

class TestPanelView : public QObject
{
    Q_OBJECT

    QTemporaryDir config;

private slots:
    // Cases that set the session type leave none behind.
    void cleanup() { qunsetenv("XDG_SESSION_TYPE"); }
    void initTestCase()
    {
        // A failure in initTestCase() makes Qt Test skip the cases, so no Fixture gets to clear
        // the settings in the user's own configuration directory.
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }

    void headerFollowsStatusAtOnce()
    {
        const QColor green = PanelStyle::green, amber = PanelStyle::amber, red = PanelStyle::red,
                     grey = PanelStyle::grey;
        // Each row starts from a new Fixture, and drive brings it to the state to be checked. The
        // function gets the Fixture as an argument because the table is built before any exists.
        struct Case {
            const char *name;
            std::function<void(Fixture &)> drive;
            QColor dot;
            QString text;
        };
        const QList<Case> cases{
            {"nothing heard yet", [](Fixture &) {}, grey, QStringLiteral("正在准备蓝牙…")},
            {"advertising",
             [](Fixture &f) {
                 // Powering on comes first, since it makes the Broadcaster hand its service to the
                 // fake manager; before that services is empty and last() has nothing to return.
                 f.manager->reportState(Bt::statePoweredOn);
                 f.broadcaster->peripheralManagerDidAddService(*f.manager, f.manager->services.last(), std::nullopt);
                 f.broadcaster->peripheralManagerDidStartAdvertising(*f.manager, std::nullopt);
             },
             amber, QStringLiteral("等待连接")},
            {"bluetooth off", [](Fixture &f) { f.manager->reportState(Bt::statePoweredOff); }, red,
             QStringLiteral("蓝牙未开")},
            {"unauthorized", [](Fixture &f) { f.manager->reportState(Bt::stateUnauthorized); }, red,
             QStringLiteral("蓝牙权限被拒绝")},
            {"no system bus", [](Fixture &f) { f.manager->reportState(Bt::stateNoSystemBus); }, red,
             QStringLiteral("连不上系统总线")},
            {"connected(1)", [](Fixture &f) { f.connect(centralA); }, green, QStringLiteral("已连接 1 台")},
            {"connected(2)",
             [](Fixture &f) {
                 f.connect(centralA);
                 f.connect(centralB);
             },
             green, QStringLiteral("已连接 2 台")},
            {"the last link gone",
             [](Fixture &f) {
                 // Connecting and disconnecting the same device takes the count from 1 back to 0.
                 // Advertising was reported before, so the header returns to waiting and not to
                 // the grey start state.
                 f.manager->reportState(Bt::statePoweredOn);
                 f.broadcaster->peripheralManagerDidStartAdvertising(*f.manager, std::nullopt);
                 f.connect(centralA);
                 f.disconnect(centralA);
             },
             amber, QStringLiteral("等待连接")},
        };
        for (const Case &c : cases) {
            Fixture f;
            c.drive(f);
            // No event processing in between: the header is recomposed from the signal itself.
            QVERIFY2(f.find<StatusDot>("statusDot")->color() == c.dot, c.name);
            QVERIFY2(f.text("statusText") == c.text,
                     qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + f.text("statusText")));
            // A dead set-up says what to do, right under the header; a working one says nothing more.
            const bool dead = c.dot == red;
            // Red marks the states in which nothing can work until the user acts, and those alone
            // show the hint.
            QVERIFY2(f.shown("statusHint") == dead, c.name);
            // The text is compared for the hidden hint too, so that no words of an earlier state
            // are left in it.
            QCOMPARE(f.text("statusHint"), f.broadcaster->status().hint());
        }
    }

    void longStatusKeepsTheWidth()
    {
        Fixture f;
        // The state is set without reporting it, so the failed service below is the one event the
        // panel hears of.
        f.manager->currentState = Bt::statePoweredOn;
        f.broadcaster->peripheralManagerDidAddService(
            *f.manager, {},
            Bt::Error{QStringLiteral("无法注册应用，因为适配器暂时不可用，请稍后再试一次，或者重新启动蓝牙服务")});
        f.panel->show();
        QCOMPARE(f.panel->width(), PanelView::panelWidth);
        // A layout whose minimum is wider than the panel would push the window out, so this is
        // checked besides the width the window has now.
        QVERIFY(f.panel->layout()->minimumSize().width() <= PanelView::panelWidth);
        QVERIFY(f.text("statusText").startsWith(QStringLiteral("发布服务失败：")));
    }

    void requestRowOnlyWhilePending()
    {
        Fixture f;
        QVERIFY(!f.shown("requestRow"));
        QVERIFY(!f.shown("requestNote"));

        // A command from a device that is not trusted becomes a request, and the row and its note
        // appear together.
        f.write(centralA, RemoteCommand::next);
        QVERIFY(f.shown("requestRow"));
        QCOMPARE(f.text("requestText"), QStringLiteral("设备 A1B2 等待确认"));
        QVERIFY(f.shown("requestNote"));
        QCOMPARE(f.text("requestNote"),
                 QStringLiteral(
                     "这台电脑上已弹出确认框。确认是你自己的手表或手机再允许；不认识就拒绝，它发的翻页指令会被忽略。"));
        // Where the question is a notification (Wayland), the note must not speak of a window.
        f.panel->setQuestionsAnnounced(true);
        QCOMPARE(
            f.text("requestNote"),
            QStringLiteral(
                "已用桌面通知询问，在这里回答也可以。确认是你自己的手表或手机再允许；不认识就拒绝，它发的翻页指令会被忽略。"));
        f.panel->setQuestionsAnnounced(false);

        QVERIFY(!f.shown("laterRequests"));

        // A later request waits behind the first; answering either keeps the other listed.
        f.write(centralB, RemoteCommand::next);
        // The row keeps naming the first device when a second one asks, so the buttons do not
        // change their target under the user's hand.
        QCOMPARE(f.text("requestText"), QStringLiteral("设备 A1B2 等待确认"));
        QVERIFY(f.shown("laterRequests"));
        QCOMPARE(f.text("laterRequests"), QStringLiteral("接着：设备 9F3A 等待确认"));
        // The second device is answered out of turn: the first stays in the row, and the line for
        // later requests goes because nobody is left behind it.
        f.broadcaster->approve(centralB);
        QVERIFY(f.shown("requestRow"));
        QCOMPARE(f.text("requestText"), QStringLiteral("设备 A1B2 等待确认"));
        QVERIFY(!f.shown("laterRequests"));

        f.broadcaster->deny(centralA);
        QVERIFY(!f.shown("requestRow"));
        QVERIFY(!f.shown("requestNote"));
    }

    // Every waiting request stays listed in the order they came, the one the dialog shows
    // first; the panel's buttons answer the first, and the next takes its place.
    void waitingRequestsAreListedAndAnsweredInOrder()
    {
        // The prompt holds its question open, so the panel's buttons are what answers the requests
        // in this case.
        auto prompt = std::make_shared<ScriptedPrompt>();
        prompt->hold = true;
        Fixture f({}, false, false, prompt);
        // The third group starts with 5 here and with 4 for the other devices. This device is
        // allowed below, and the secureCentral call is looked for under its identifier.
        const QUuid centralC(QStringLiteral("{5d000000-0000-5000-8000-0000000000dd}"));
        const QUuid centralD(QStringLiteral("{7e000000-0000-4000-8000-0000000000ee}"));
        const QUuid centralE(QStringLiteral("{3c000000-0000-4000-8000-0000000000ff}"));
        f.write(centralA, RemoteCommand::next);
        // The question is asked from the event loop, so the case waits for it. The other devices
        // write after that, which makes the first device the one being asked about.
        QTRY_COMPARE(prompt->questions.size(), 1);
        for (const QUuid &c : {centralB, centralC, centralD, centralE})
            f.write(c, RemoteCommand::next);
        QVERIFY(prompt->questions.first().informativeText.contains(QStringLiteral("A1B2")));
        // One question and three waiting: the fifth is asked at a later contact.
        QCOMPARE(f.text("requestText"), QStringLiteral("设备 A1B2 等待确认"));
        QCOMPARE(f.text("laterRequests"), QStringLiteral("接着：设备 9F3A 等待确认\n接着：设备 5D00 等待确认\n"
                                                         "接着：设备 7E00 等待确认"));

        struct Answer {
            const char *button;
            QString next; // the first waiting afterwards, empty for none
            int later;    // requests listed behind it
        };
        // The rows follow one queue of A1B2, 9F3A, 5D00 and 7E00. Allowing A1B2 leaves 9F3A in
        // front with 2 behind it, denying that leaves 5D00 with 1, allowing that leaves 7E00 with
        // 0, and denying the last hides the row.
        const QList<Answer> answers{
            {"panelAllowButton", QStringLiteral("9F3A"), 2},
            {"panelDenyButton", QStringLiteral("5D00"), 1},
            {"panelAllowButton", QStringLiteral("7E00"), 0},
            {"panelDenyButton", QString(), 0},
        };
        for (const Answer &a : answers) {
            f.find<QPushButton>(a.button)->click();
            // Answering can leave work for the event loop, such as the next question, so it is run
            // before the panel is read.
            QCoreApplication::processEvents();
            if (a.next.isEmpty()) {
                QVERIFY(!f.shown("requestRow"));
                continue;
            }
            QCOMPARE(f.text("requestText"), QStringLiteral("设备 %1 等待确认").arg(a.next));
            QCOMPARE(f.shown("laterRequests"), a.later > 0);
            // One line per device with a newline between them: two waiting devices give one
            // newline, and 1 + 1 = 2.
            if (a.later > 0)
                QCOMPARE(f.text("laterRequests").count(QLatin1Char('\n')) + 1, a.later);
        }
        // The first and third answers were Allow, so exactly those two devices are trusted, in the
        // order they were allowed.
        QCOMPARE(texts(f.broadcaster->trustedCentrals()), texts(QList<CentralId>{centralA, centralC}));
        QVERIFY(f.manager->calls.contains(QStringLiteral("secureCentral:5D000000-0000-5000-8000-0000000000DD")));
        // The dialog asked about each in the same order, as long as no refusal's pause held it.
        QStringList asked;
        // The text starts with a two-character word and a space, so the four characters from index
        // 3 are the short name.
        for (const ApprovalQuestion &q : std::as_const(prompt->questions))
            asked << q.informativeText.mid(3, 4);
        // 9F3A was denied, and the pause after that refusal kept the prompt from asking about the
        // next two, which were answered from the panel alone.
        QCOMPARE(asked, (QStringList{QStringLiteral("A1B2"), QStringLiteral("9F3A")}));
    }

    void trustedDevicesListAndForget()
    {
        const QString upper = QStringLiteral("A1B2C3D4-0000-4000-8000-0000000000AA");
        const QString lower = QStringLiteral("9f3a0000-0000-4000-8000-0000000000bb");
        // An entry that is no UUID stays in the list as well. Its short name drops the hyphen and
        // turns to upper case, so a-b is shown as AB although that is less than four characters.
        const QString tiny = QStringLiteral("a-b");
        Fixture f({upper, lower, tiny});
        auto *group = f.find<DisclosureGroup>("trustedGroup");
        QCOMPARE(group->title(), QStringLiteral("已允许的设备（3）"));
        QVERIFY(!group->isExpanded());
        group->setExpanded(true);

        QList<QWidget *> rows = f.trustedRows();
        QCOMPARE(rows.size(), 3);
        QStringList labels;
        for (QWidget *row : rows)
            labels << row->findChild<QLabel *>(QStringLiteral("shortLabel"))->text();
        QCOMPARE(labels, (QStringList{QStringLiteral("A1B2"), QStringLiteral("9F3A"), QStringLiteral("AB")}));
        QVERIFY(!f.shown("trustedEmpty"));

        // A pending request must survive forgetting another device.
        f.write(centralB, RemoteCommand::next);
        // The stored entry with these digits is in lower case and does not count as this device,
        // so its write still raises a request.
        QVERIFY(f.shown("requestRow"));

        // Row 1 is the lower-case entry. The rows are fetched again afterwards, because the
        // pointers in the old list may be gone once the list has changed.
        rows[1]->findChild<QPushButton *>(QStringLiteral("forgetButton"))->click();
        QCOMPARE(texts(f.broadcaster->trustedCentrals()), (QStringList{upper, tiny}));
        QCOMPARE(group->title(), QStringLiteral("已允许的设备（2）"));
        QCOMPARE(f.trustedRows().size(), 2);
        QVERIFY(f.shown("requestRow"));

        // The count follows the list while the group is closed, down to the empty form.
        group->setExpanded(false);
        // Forgetting through the broadcaster instead of a button shows that the title follows the
        // list itself, also while the group is closed.
        f.broadcaster->forget(CentralId::fromText(upper));
        f.broadcaster->forget(CentralId::fromText(tiny));
        QCOMPARE(group->title(), QStringLiteral("已允许的设备（0）"));
        group->setExpanded(true);
        QVERIFY(f.trustedRows().isEmpty());
        QVERIFY(f.shown("trustedEmpty"));
        QCOMPARE(f.text("trustedEmpty"), QStringLiteral("还没有允许过任何设备"));
    }

    // A list of thousands: the panel builds a bounded number of rows, counts the rest, and
    // names the first rows in list order.
    void longTrustedListShowsTheFirstRowsAndACount()
    {
        QStringList stored;
        // The entries run from 10000000 to 10001387 in hexadecimal, since 4999 is 0x1387. They are
        // all different, yet share the short name 1000.
        for (int i = 0; i < 5000; ++i)
            stored << QStringLiteral("%1-0000-4000-8000-000000000000").arg(i + 0x10000000, 8, 16).toUpper();
        Fixture f(stored);
        auto *group = f.find<DisclosureGroup>("trustedGroup");
        group->setExpanded(true);
        QCOMPARE(group->title(), QStringLiteral("已允许的设备（5000）"));
        const QList<QWidget *> rows = f.trustedRows();
        QCOMPARE(rows.size(), PanelView::trustedRowsShown);
        // The label may be cut to its width, so the full text is compared and not what is drawn.
        QCOMPARE(rows.first()->findChild<ElidedLabel *>(QStringLiteral("shortLabel"))->fullText(),
                 QStringLiteral("1000"));
        QVERIFY(f.shown("trustedMore"));
        QCOMPARE(f.text("trustedMore"), QStringLiteral("还有 %1 台未列出").arg(5000 - PanelView::trustedRowsShown));
        // Forgetting one of the listed rows lists the next, and the count goes down.
        f.broadcaster->forget(CentralId::fromText(stored.first()));
        // The next entry moves up into the free place, so the number of rows stays the same and
        // the loss shows in the count: 4999 less the rows shown.
        QCOMPARE(f.trustedRows().size(), PanelView::trustedRowsShown);
        QCOMPARE(f.text("trustedMore"), QStringLiteral("还有 %1 台未列出").arg(4999 - PanelView::trustedRowsShown));
    }

    // Three states, each in its own words. "Nothing gets through" is a warning, and so is "X11
    // programs only" in a Wayland session, where native programs get nothing.
    void trustSectionForms()
    {
        struct Case {
            // These three are set up for each row and the fields after them are expected. The
            // last, help, tells whether the settings and reveal buttons are offered.
            bool uinput, xtest, wayland;
            Symbol symbol;
            QColor color;
            QString text;
            bool help;
        };
        // With uinput the form is the same whatever XTEST and the session are. With XTEST alone
        // the text stays equal too, and only the icon and colour tell an X11 session from a
        // Wayland one.
        const QList<Case> cases{
            {true, true, false, Symbol::checkCircle, PanelStyle::green, QStringLiteral("按键能送到所有程序"), false},
            {true, false, true, Symbol::checkCircle, PanelStyle::green, QStringLiteral("按键能送到所有程序"), false},
            {false, true, false, Symbol::checkCircle, PanelStyle::green, QStringLiteral("按键只能送到 X11 程序"), true},
            {false, true, true, Symbol::warningTriangle, PanelStyle::amber, QStringLiteral("按键只能送到 X11 程序"),
             true},
            {false, false, false, Symbol::warningTriangle, PanelStyle::amber, QStringLiteral("按键发不出去"), true},
        };
        // Removed so that XDG_SESSION_TYPE alone decides which session the panel sees, even when
        // the tests run under Wayland.
        qunsetenv("WAYLAND_DISPLAY");
        for (const Case &c : cases) {
            // Must come before the Fixture, whose panel takes in the session type while it is
            // built.
            qputenv("XDG_SESSION_TYPE", c.wayland ? "wayland" : "x11");
            Fixture f({}, c.uinput, c.xtest);
            auto *icon = f.find<SymbolView>("trustIcon");
            QCOMPARE(icon->symbol(), c.symbol);
            QCOMPARE(icon->color(), c.color);
            QCOMPARE(f.text("trustText"), c.text);
            // Exactly one of the two notes is shown: the explanation while some route works, the
            // instruction when there is none.
            const bool none = !c.uinput && !c.xtest;
            QCOMPARE(f.shown("trustExplanation"), !none);
            QCOMPARE(f.shown("trustInstruction"), none);
            QCOMPARE(f.shown("openSettingsButton"), c.help);
            QCOMPARE(f.shown("revealButton"), c.help);
        }

        Fixture f;
        QCOMPARE(
            f.text("trustInstruction"),
            QStringLiteral("页灵经 /dev/uinput 发出按键，需要一次性的输入权限：帮助页里有三条命令，执行后注销再登录。"
                           "我们只发送翻页指令，不读取屏幕内容。"));
        f.find<QPushButton>("openSettingsButton")->click();
        f.find<QPushButton>("revealButton")->click();
        // take() returns the recorded actions and empties the record, so a later comparison sees
        // just what was done since.
        QCOMPARE(f.system.take(),
                 (QStringList{QStringLiteral("openAccessibilitySettings"), QStringLiteral("revealInFinder")}));

        // XTEST alone: which programs miss out depends on the session, and in a Wayland one the
        // way out (the input permission) stays prominent.
        f.system.preflight = true;
        // The session type is read again at every refresh, so changing the variable and refreshing
        // is enough and no new panel is needed.
        qputenv("XDG_SESSION_TYPE", "wayland");
        f.panel->refreshPermissions();
        QVERIFY(!f.shown("trustInstruction"));
        QVERIFY(f.text("trustExplanation").contains(QStringLiteral("原生 Wayland 程序收不到")));
        QVERIFY(f.text("trustExplanation").contains(QStringLiteral("授予输入权限")));
        // A style sheet on the button is how the panel makes it stand out, and an empty one gives
        // it back its plain look in the X11 session below.
        QVERIFY(!f.find<QPushButton>("openSettingsButton")->styleSheet().isEmpty());
        qputenv("XDG_SESSION_TYPE", "x11");
        f.find<QPushButton>("recheckButton")->click();
        QVERIFY(f.find<QPushButton>("openSettingsButton")->styleSheet().isEmpty());
        QCOMPARE(f.text("trustExplanation"),
                 QStringLiteral("没有 /dev/uinput 权限，按键经 X11 的 XTEST 发出：这个 X11 会话里的程序都收得到。"));
        // XTEST is still available here, so the text can change only if uinput takes precedence
        // over it.
        f.system.trusted = true;
        f.panel->refreshPermissions();
        QVERIFY(f.shown("trustExplanation"));
        QCOMPARE(f.text("trustExplanation"),
                 QStringLiteral("手表或手机上的翻页指令由这台电脑经 /dev/uinput 发给正在放映的软件。"));
    }

    void refreshWritesOnlyChangesAndOnlyWhileShown()
    {
        Fixture f({}, true, false);
        QVERIFY(f.panel->trusted());
        // The spies are connected after construction, so the values read while the panel was built
        // are not counted.
        QSignalSpy trustedSpy(f.panel.get(), &PanelView::trustedChanged);
        QSignalSpy preflightSpy(f.panel.get(), &PanelView::preflightChanged);

        f.panel->refreshPermissions();
        // Sizes cannot be negative, so a sum of 0 means that neither signal came: reading the same
        // values again announces nothing.
        QCOMPARE(trustedSpy.size() + preflightSpy.size(), 0);

        f.system.preflight = true;
        f.panel->refreshPermissions();
        QCOMPARE(trustedSpy.size(), 0);
        QCOMPARE(preflightSpy.size(), 1);
        QCOMPARE(f.text("diagnostics"), QStringLiteral("诊断  uinput=true · XTEST=true"));

        auto *timer = f.panel->findChild<QTimer *>(QStringLiteral("permissionRefresh"));
        // The timer runs only while the panel is shown, so a closed panel does not ask the system
        // every second.
        QVERIFY(!timer->isActive());
        f.panel->show();
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        f.system.trusted = false;
        // Nothing calls for a refresh here, so the timer has to notice the change. At 1000 ms per
        // tick, 2500 ms leaves room for two ticks on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!f.panel->trusted(), 2500);
        QCOMPARE(trustedSpy.size(), 1);
        f.panel->hide();
        QVERIFY(!timer->isActive());
    }

    void testPressButton()
    {
        // Neither route is open, so a click could send nothing, and the reason is given both as a
        // tool tip and as a line of text.
        Fixture f({}, false, false);
        f.panel->setToolsExpanded(true);
        auto *test = f.find<QPushButton>("testButton");
        // With no route at all the button cannot act: it looks it and says why.
        QVERIFY(!test->isEnabled());
        QVERIFY(!test->toolTip().isEmpty());
        QVERIFY(f.shown("testUnavailable"));
        QVERIFY(!f.shown("testResult"));

        // XTEST alone sends the key, so the test works.
        f.system.preflight = true;
        f.panel->refreshPermissions();
        QVERIFY(test->isEnabled());
        QVERIFY(!f.shown("testUnavailable"));
        test->click();
        QCOMPARE(f.system.take(), QStringList{QStringLiteral("tap:124:0")});
        // The result line stays hidden until a press was made, as the check before the refresh
        // shows.
        QVERIFY(f.shown("testResult"));

        // The result says which way the key left, and through XTEST in a Wayland session who
        // never sees it.
        using TestPress = SystemActions::TestPress;
        // x11Only stands here twice because its words depend on the session. A refusal is listed
        // too, since a route can be lost after the button was enabled.
        const struct {
            TestPress press;
            const char *session;
            QString text;
        } results[]{
            {TestPress::allPrograms, "wayland", QStringLiteral("已经 uinput 发出（看前台软件有没有翻页）")},
            {TestPress::x11Only, "x11", QStringLiteral("已经 XTEST 发出（看前台软件有没有翻页）")},
            {TestPress::x11Only, "wayland",
             QStringLiteral("已经 XTEST 发出：只有 X11 程序收得到，原生 Wayland 程序收不到")},
            {TestPress::refused, "x11", QStringLiteral("没权限，没发出去")},
        };
        qunsetenv("WAYLAND_DISPLAY");
        for (const auto &r : results) {
            qputenv("XDG_SESSION_TYPE", r.session);
            // The fake answers the next press with this value. XTEST stays available in every row,
            // so the button remains enabled and the click gets through.
            f.system.testPress = r.press;
            test->click();
            QCOMPARE(f.text("testResult"), r.text);
        }
        qunsetenv("XDG_SESSION_TYPE");
    }

    void recheckLogsAndRequestsOnlyWhileUntrusted()
    {
        Fixture f({}, true, true);
        auto *recheck = f.find<QPushButton>("recheckButton");

        // The fake changes behind the panel's back, so the click itself has to read the two values
        // again before it logs them.
        f.system.trusted = false;
        f.system.preflight = true;
        recheck->click();
        recheck->click();
        const QStringList untrusted{QStringLiteral("diag:手动检测  uinput=false  XTEST=true"),
                                    QStringLiteral("requestPostAccess")};
        // Two clicks give the pair twice: access is asked for at each click while uinput is
        // missing, even though XTEST works.
        QCOMPARE(f.system.take(), untrusted + untrusted);
        QVERIFY(!f.panel->trusted());
        QCOMPARE(f.text("diagnostics"), QStringLiteral("诊断  uinput=false · XTEST=true"));
        QCOMPARE(f.text("trustText"), QStringLiteral("按键只能送到 X11 程序"));

        f.system.trusted = true;
        f.system.preflight = false;
        recheck->click();
        // With uinput at hand the click is logged and nothing is requested, although XTEST has
        // just gone.
        QCOMPARE(f.system.take(), QStringList{QStringLiteral("diag:手动检测  uinput=true  XTEST=false")});
        QCOMPARE(f.text("diagnostics"), QStringLiteral("诊断  uinput=true · XTEST=false"));
    }

    void recentList()
    {
        Fixture f;
        f.panel->setToolsExpanded(true);
        QVERIFY(f.panel->toolsExpanded());
        QCOMPARE(f.text("recentHeading"), QStringLiteral("最近指令"));
        QVERIFY(f.shown("recentPlaceholder"));
        QCOMPARE(f.text("recentPlaceholder"), QStringLiteral("等待指令…"));
        QVERIFY(f.shownRecentRows().isEmpty());

        f.panel->show();
        // These calls and the write after them make more lines than the list keeps, so the oldest
        // fall out and 8 remain.
        for (int i = 0; i < 9; ++i)
            f.broadcaster->forget(CentralId::fromText(QStringLiteral("X")));
        f.write(centralA, RemoteCommand::next); // requested and ignored: one line
        const QStringList recent = f.broadcaster->recent();
        QCOMPARE(recent.size(), 8);
        QVERIFY(!f.shown("recentPlaceholder"));
        const QList<ElidedLabel *> rows = f.shownRecentRows();
        QCOMPARE(rows.size(), 8);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(rows[i]->fullText(), recent[i]);
        // The newest line comes first, so the write made last is at index 0.
        QVERIFY(recent[0].contains(QStringLiteral("已忽略未确认设备")));

        // Every row fits the panel; one longer than its width is cut at the end, on one line.
        QApplication::processEvents();
        // The width of a row is known only after the layout has run, which is why events are
        // processed first.
        QVERIFY(rows[0]->width() > 0 && rows[0]->width() <= 272);
        ElidedLabel &narrow = *rows[0];
        // Narrowed by hand to force a cut. The full text must survive it, because the drawn text
        // alone cannot give the rest back.
        narrow.resize(120, narrow.height());
        QCOMPARE(narrow.fullText(), recent[0]);
        QVERIFY(narrow.text().endsWith(QChar(0x2026)));
        // Without its last character, the ellipsis, the drawn text must be an exact beginning of
        // the line.
        QVERIFY(recent[0].startsWith(narrow.text().chopped(1)));
        QVERIFY(narrow.fontMetrics().horizontalAdvance(narrow.text()) <= 120);
    }

    void pathLineKeepsBothEndsOnTwoLines()
    {
        Fixture f;
        const QString path = QStringLiteral("/home/someone/.local/share/applications/very/deeply/nested/folders/"
                                            "that/go/on/and/on/for/quite/a/while/before/they/end/bin/flipmote");
        f.system.path = path;
        f.panel->setToolsExpanded(true);
        f.find<QPushButton>("recheckButton")->click(); // re-reads the path with the permissions
        f.panel->show();
        QApplication::processEvents();
        auto *line = f.find<PathLine>("pathLine");
        // The text is laid out in the viewport, which can be narrower than the widget, so this is
        // the width to measure with.
        const int width = line->viewport()->width();
        // Makes sure that the layout has happened; a width near zero would make the checks below
        // meaningless.
        QVERIFY(width > 100);
        QCOMPARE(line->fullText(), path);
        const QString shown = line->shownText();
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(shown.startsWith(QStringLiteral("/home/someone/")));
        QVERIFY(shown.endsWith(QStringLiteral("bin/flipmote")));
        // The lines are counted with the font and width the widget draws with, since another font
        // would break the text elsewhere.
        QCOMPARE(PathLine::lineCount(shown, line->font(), width), 2);
        QVERIFY(line->height() >= 2 * line->fontMetrics().lineSpacing());

        // A path that fits is shown whole.
        QCOMPARE(PathLine::elideMiddle(QStringLiteral("/usr/bin/flipmote"), line->font(), width, 2),
                 QStringLiteral("/usr/bin/flipmote"));
    }

    void pathLineCopiesTheWholePath()
    {
        Fixture f;
        f.panel->setToolsExpanded(true);
        f.panel->show();
        auto *line = f.find<PathLine>("pathLine");
        struct Case {
            const char *name;
            QString path;
            // Positions count characters of the text on screen, which for a shortened path is not
            // the path itself.
            int selectFrom, selectTo; // -1: to the end
            QString copied;
        };
        const QString longPath = QStringLiteral("/home/someone/.local/share/applications/very/deeply/nested/folders/"
                                                "that/go/on/and/on/for/quite/a/while/before/they/end/bin/flipmote");
        // A shortened line contains an ellipsis that is no part of the path, so copying any piece
        // of it gives the whole path. A line shown in full copies just the selection: characters 5
        // to 7 of /usr/bin/flipmote are bin.
        const QList<Case> cases{
            {"shortened, all selected", longPath, 0, -1, longPath},
            {"shortened, a part selected", longPath, 3, 9, longPath},
            {"whole on screen, a part selected", QStringLiteral("/usr/bin/flipmote"), 5, 8, QStringLiteral("bin")},
        };
        for (const Case &c : cases) {
            f.system.path = c.path;
            f.find<QPushButton>("recheckButton")->click();
            QApplication::processEvents();
            // textCursor() returns a copy, so the selection takes effect only when the cursor is
            // set back on the widget. The first setPosition() places the anchor and the second
            // move keeps it.
            QTextCursor cursor = line->textCursor();
            cursor.setPosition(c.selectFrom);
            if (c.selectTo < 0)
                cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            else
                cursor.setPosition(c.selectTo, QTextCursor::KeepAnchor);
            line->setTextCursor(cursor);
            // The first two rows expect the same text, so without clearing, the second could pass
            // on what the first had copied.
            QGuiApplication::clipboard()->clear();
            line->copy();
            QCOMPARE(QGuiApplication::clipboard()->text(), c.copied);
        }
    }

    void startAtLoginBox()
    {
        Fixture f;
        // Set after the panel was built, so the box is right only if showing the panel reads the
        // state again.
        f.system.atLogin = true;
        f.panel->setToolsExpanded(true);
        f.panel->show();
        auto *box = f.find<QCheckBox>("startAtLogin");
        auto *error = f.find<QLabel>("startAtLoginError");
        QCOMPARE(box->text(), QStringLiteral("登录时启动"));
        // Below the two buttons of the tools section.
        QVERIFY(box->mapTo(f.panel.get(), QPoint()).y() > f.find("recheckButton")->mapTo(f.panel.get(), QPoint()).y());
        QVERIFY(box->isChecked());
        // Setting the box from code must not look like a click, or opening the panel would write
        // the setting.
        QVERIFY(f.system.take().isEmpty()); // reading the state switches nothing

        box->click();
        QCOMPARE(f.system.take(), QStringList{QStringLiteral("setStartAtLogin:0")});
        QVERIFY(!box->isChecked());
        QVERIFY(!error->isVisibleTo(f.panel.get()));

        // A failure is said under the box, which keeps showing the state on disk.
        f.system.atLoginError = QStringLiteral("无法写入自启动文件夹 /ro/autostart");
        // The click first ticks the box by itself. As the switch fails, the panel has to take the
        // tick back.
        box->click();
        QCOMPARE(f.system.take(), QStringList{QStringLiteral("setStartAtLogin:1")});
        QVERIFY(!box->isChecked());
        QVERIFY(error->isVisibleTo(f.panel.get()));
        QCOMPARE(error->text(), f.system.atLoginError);

        // Switched from outside while the panel was closed: the box follows when it opens again.
        f.system.atLoginError.clear();
        f.panel->hide();
        f.system.atLogin = true;
        f.panel->show();
        QVERIFY(box->isChecked());
        // A click that succeeds also removes the error line left by the failed one.
        box->click();
        QVERIFY(!box->isChecked());
        QVERIFY(!error->isVisibleTo(f.panel.get()));
        f.system.take();

        // A screen reader toggles it through the accessibility interface: the same effect.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
        QVERIFY(accessible && accessible->actionInterface());
        // Qt's toggle action changes the check state without sending clicked(), so a panel that
        // listened to that signal alone would miss it.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(f.system.take(), QStringList{QStringLiteral("setStartAtLogin:1")});
        QVERIFY(box->isChecked());
    }

    void footer()
    {
        for (const QString &version : {QStringLiteral("1.2"), QString()}) {
            // The version has to be set before the Fixture, because the panel composes its footer
            // while it is built. Without a version the name and its space remain.
            QCoreApplication::setApplicationVersion(version);
            Fixture f;
            QCOMPARE(f.text("versionText"), QStringLiteral("页灵 ") + version);
        }
        Fixture f;
        f.write(centralA, RemoteCommand::next); // quitting is allowed with a request waiting
        f.find<QPushButton>("quitButton")->click();
        QCOMPARE(f.system.take(), QStringList{QStringLiteral("quit")});
    }

    // The type scale as the reader meets it: the program's name outranks every other text,
    // each headline outranks the note under it and each group title its rows, nothing falls
    // below a readable floor, and the colour level follows the same order. Machine text
    // (identifiers, flags, the path, the recent lines) is set in a fixed-width face, prose is not.
    void typeScaleRanksTheText()
    {
        // One stored device and one waiting one make sure that the trusted row, the request texts
        // and a recent line exist to be measured.
        Fixture f({QStringLiteral("A1B2C3D4-0000-4000-8000-0000000000AA")});
        f.write(centralB, RemoteCommand::next);
        f.panel->setToolsExpanded(true);
        QWidget *row = f.trustedRows().value(0);
        QVERIFY(row);
        // For these names the widget that draws the text is not the one a plain search should rely
        // on: a group's title belongs to its toggle button, and the row labels repeat for each
        // device or line.
        const QHash<QString, QWidget *> widgets{
            {QStringLiteral("trustedGroup"), f.find<DisclosureGroup>("trustedGroup")->toggle()},
            {QStringLiteral("toolsGroup"), f.find<DisclosureGroup>("toolsGroup")->toggle()},
            {QStringLiteral("shortLabel"), row->findChild<QWidget *>(QStringLiteral("shortLabel"))},
            {QStringLiteral("recentRow"), f.panel->findChild<QWidget *>(QStringLiteral("recentRow"))},
        };
        const auto widget = [&](const char *name) {
            QWidget *w = widgets.value(QLatin1String(name), f.panel->findChild<QWidget *>(QLatin1String(name)));
            if (!w)
                qWarning("no widget %s", name);
            return w;
        };
        const auto px = [](QWidget *w) { return PanelStyle::pixelSize(w->font()); };
        // The strength of a text colour is read from its alpha value. Buttons paint with
        // ButtonText and labels with WindowText, so the role has to match the widget.
        const auto alpha = [](QWidget *w) {
            const bool button = qobject_cast<QAbstractButton *>(w);
            return w->palette().color(button ? QPalette::ButtonText : QPalette::WindowText).alphaF();
        };

        // Every text of the panel, the title included, so that a new one cannot escape the checks.
        QWidget *title = widget("title");
        QList<QWidget *> texts;
        // SymbolView is left out because it is a kind of QLabel that draws an icon, and the path
        // line is added because it is neither a label nor a button.
        for (QWidget *w : f.panel->findChildren<QWidget *>())
            if ((qobject_cast<QLabel *>(w) && !qobject_cast<SymbolView *>(w)) || qobject_cast<QAbstractButton *>(w)
                || qobject_cast<PathLine *>(w))
                texts << w;
        // Guards against an empty search, with which the loop below would pass without checking
        // anything.
        QVERIFY(texts.size() > 20);
        for (QWidget *w : std::as_const(texts)) {
            const QByteArray name = w->objectName().toLatin1();
            QVERIFY2(px(w) >= 9, name.constData());
            if (w != title)
                QVERIFY2(px(title) > px(w), name.constData());
        }
        QVERIFY(title->font().weight() > widget("statusText")->font().weight());

        // Above, below: size, then weight or colour where the two share a size.
        struct Rank {
            const char *above, *below;
        };
        // The pairs form chains: toolsGroup is above recentRow and recentRow above diagnostics, so
        // changing one size can break a pair further down.
        const QList<Rank> larger{
            {"statusText", "statusHint"},      {"requestText", "requestNote"}, {"trustText", "trustExplanation"},
            {"trustText", "trustInstruction"}, {"trustedGroup", "shortLabel"}, {"trustedGroup", "trustedEmpty"},
            {"toolsGroup", "testResult"},      {"toolsGroup", "diagnostics"},  {"toolsGroup", "recentRow"},
            {"requestNote", "versionText"},    {"requestNote", "diagnostics"}, {"recentRow", "diagnostics"},
        };
        for (const Rank &r : larger)
            QVERIFY2(px(widget(r.above)) > px(widget(r.below)),
                     qPrintable(QStringLiteral("%1 over %2").arg(r.above, r.below)));
        const QList<Rank> bolder{
            {"requestText", "requestNote"}, {"trustedGroup", "shortLabel"}, {"recentHeading", "recentRow"}};
        for (const Rank &r : bolder)
            QVERIFY2(widget(r.above)->font().weight() > widget(r.below)->font().weight(),
                     qPrintable(QStringLiteral("%1 over %2").arg(r.above, r.below)));
        // Darker means a higher alpha, so the text is less transparent. Some pairs here also
        // differ in size; the colour must agree with that order.
        const QList<Rank> darker{{"title", "statusText"},           {"requestText", "requestNote"},
                                 {"trustText", "trustExplanation"}, {"statusText", "versionText"},
                                 {"recentRow", "diagnostics"},      {"quitButton", "versionText"}};
        for (const Rank &r : darker)
            QVERIFY2(alpha(widget(r.above)) > alpha(widget(r.below)),
                     qPrintable(QStringLiteral("%1 over %2").arg(r.above, r.below)));

        // Asked for, or given by the font database: a system may have one face only.
        const auto fixed = [](QWidget *w, bool mono) {
            // Either answer is enough. If a system has just one fixed-width face, QFontInfo
            // reports prose as fixed, but its font did not ask for that and the check still
            // passes.
            return QFontInfo(w->font()).fixedPitch() == mono || w->font().fixedPitch() == mono;
        };
        for (const char *name : {"shortLabel", "diagnostics", "pathLine", "recentRow", "recentPlaceholder"})
            QVERIFY2(fixed(widget(name), true), name);
        for (const char *name :
             {"title", "statusText", "requestText", "requestNote", "trustText", "versionText", "quitButton"})
            QVERIFY2(fixed(widget(name), false), name);
    }

    // Whatever the state, every text is drawn whole inside the panel's width: a single line
    // fits its label, a wrapped one gets the height it needs, a button its title.
    void everyTextFitsThePanel()
    {
        struct Case {
            const char *name;
            QStringList stored;
            bool uinput, xtest;
            std::function<void(Fixture &)> drive;
        };
        const QList<Case> cases{
            {"a stranger waits, nothing gets through",
             {QStringLiteral("A1B2C3D4-0000-4000-8000-0000000000AA"),
              QStringLiteral("9f3a0000-0000-4000-8000-0000000000bb")},
             false,
             false,
             [](Fixture &f) {
                 // Written out in full because the helper passes an identifier alone, and this row
                 // needs the long name and the kind of address that go with it.
                 f.broadcaster->peripheralManagerDidReceiveWrite(
                     *f.manager,
                     Bt::AttRequest{QByteArray(1, char(RemoteCommand::next)),
                                    Bt::Central{centralB,
                                                QStringLiteral("Pixel 7 of a stranger with a rather long name"),
                                                Bt::AddressKind::privateAddress}});
                 f.find<DisclosureGroup>("trustedGroup")->setExpanded(true);
             }},
            {"XTEST alone under Wayland, a failed switch and a test press",
             {},
             false,
             true,
             [](Fixture &f) {
                 // The refresh comes after the variable is set, so the longer Wayland explanation
                 // is on screen together with the error, the test result and the note about the
                 // tray.
                 qputenv("XDG_SESSION_TYPE", "wayland");
                 f.panel->refreshPermissions();
                 f.system.atLoginError = QStringLiteral("无法写入自启动文件夹 /home/someone/.config/autostart");
                 f.find<QCheckBox>("startAtLogin")->click();
                 f.find<QPushButton>("testButton")->click();
                 f.panel->setNoTrayNote(true);
             }},
            {"a refused service and a full recent list",
             {},
             true,
             true,
             [](Fixture &f) {
                 f.manager->currentState = Bt::statePoweredOn;
                 f.broadcaster->peripheralManagerDidAddService(
                     *f.manager, {},
                     Bt::Error{
                         QStringLiteral("无法注册应用，因为适配器暂时不可用，请稍后再试一次，或者重新启动蓝牙服务")});
                 f.broadcaster->approve(centralA);
                 // Ten writes are more than the 8 lines the list keeps, so it is full when it is
                 // measured.
                 for (int i = 0; i < 10; ++i)
                     f.write(centralA, RemoteCommand::next);
             }},
        };
        for (const Case &c : cases) {
            Fixture f(c.stored, c.uinput, c.xtest);
            // The tools section is opened in every row, so that its texts are visible and get
            // measured.
            f.panel->setToolsExpanded(true);
            c.drive(f);
            f.panel->show();
            QApplication::processEvents();
            // Cleared for the next row, since cleanup() runs after the whole slot and not between
            // the turns of this loop.
            qunsetenv("XDG_SESSION_TYPE");
            int checked = 0;
            for (QWidget *w : f.panel->findChildren<QWidget *>()) {
                // Hidden widgets are passed over because the layout gives them no proper size.
                if (!w->isVisibleTo(f.panel.get()))
                    continue;
                const QByteArray what =
                    QByteArray(c.name) + ": " + w->objectName().toLatin1() + " " + w->metaObject()->className();
                const QRect place(w->mapTo(f.panel.get(), QPoint()), w->size());
                // QRect::right() is left + width - 1, so a widget at 0 that is as wide as the
                // panel ends at panelWidth - 1 and still fits; hence the strict comparison.
                QVERIFY2(place.left() >= 0 && place.right() < PanelView::panelWidth, what.constData());
                if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty()) {
                    // A wrapped label is never too wide, it runs out of height instead, so the
                    // height needed at its present width is compared.
                    if (label->wordWrap())
                        QVERIFY2(label->heightForWidth(label->width()) <= label->height(), what.constData());
                    else
                        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                                 what.constData());
                    ++checked;
                } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
                    // The size hint covers the title with the button's own margins, so a button
                    // narrower than that would cut its text.
                    QVERIFY2(button->sizeHint().width() <= button->width(), what.constData());
                    ++checked;
                }
            }
            // A state that hides nearly everything would pass the loop unnoticed; this demands
            // that enough texts were really measured.
            QVERIFY2(checked > 15, c.name);
        }
    }
};

// Widgets need a QApplication, which this main creates and the guiless one would not.
QTEST_MAIN(TestPanelView)
#include "test_panelview.moc"
