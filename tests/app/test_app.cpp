/*
 * Checks the application layer's decisions against fakes: language choice, tray picture, panel
 * position, the launch-time permission check, the approval dialog and the panel's test key press.
 * The pure functions run over tables of inputs and expected results, while the launch check and
 * the dialog run on a real event loop with real waits. The fakes record each call, so a test reads
 * both what happened and that nothing else did. The two launch tests point XDG_CONFIG_HOME, which
 * belongs to the whole process, at a temporary folder, so the notice they remember never touches
 * the user's own settings.
 */
#include "app/approvaldialog.h"
#include "app/injectoractions.h"
#include "app/language.h"
#include "app/launchcheck.h"
#include "app/trayrule.h"
#include "fakes/fakesystem.h"
#include "fakes/recordinglog.h"
#include "fakes/recordingplatform.h"
#include "injector/keyinjector.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void languageFromTheLocale()
    {
        using L = Language;
        struct Case {
            const char *name;
            QList<std::pair<const char *, const char *>> environment;
            Language expected;
        };
        // Each row adds one rule of precedence. For example, with LANGUAGE "fr:en:zh" the unknown
        // fr is passed over and en wins before zh is reached, although LANG says German. LC_ALL=C
        // switches LANGUAGE off altogether, so "zh" there still gives English.
        const QList<Case> cases{
            {"nothing set", {}, L::english},
            {"C", {{"LANG", "C"}}, L::english},
            {"C.UTF-8", {{"LANG", "C.UTF-8"}}, L::english},
            {"English LANG", {{"LANG", "en_US.UTF-8"}}, L::english},
            {"British, with modifier", {{"LANG", "en_GB.UTF-8@euro"}}, L::english},
            {"Chinese LANG", {{"LANG", "zh_CN.UTF-8"}}, L::chinese},
            {"Taiwan", {{"LANG", "zh_TW.UTF-8"}}, L::chinese},
            {"any other language gets English", {{"LANG", "de_DE.UTF-8"}}, L::english},
            {"LC_MESSAGES over LANG", {{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, L::english},
            {"LC_ALL over LC_MESSAGES", {{"LC_MESSAGES", "en_US.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}}, L::chinese},
            {"LANGUAGE list, first known wins", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:en:zh"}}, L::english},
            {"LANGUAGE over LANG", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN"}}, L::chinese},
            {"LANGUAGE with nothing known: the locale", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:de"}}, L::english},
            {"LANGUAGE is ignored in the C locale", {{"LC_ALL", "C"}, {"LANGUAGE", "zh"}}, L::english},
            {"empty LC_ALL does not count", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, L::english},
        };
        for (const Case &c : cases) {
            // A default-constructed environment is empty, so the variables of the machine running
            // the tests cannot change a result.
            QProcessEnvironment env;
            for (const auto &[name, value] : c.environment)
                env.insert(QLatin1String(name), QLatin1String(value));
            QVERIFY2(chooseLanguage(env) == c.expected, c.name);
        }
    }

    // A pending approval outranks whatever the broadcaster reports; only without one does the
    // status choose the picture. Starting, Bluetooth off and failed share the unavailable picture.
    void trayPictureRule()
    {
        using S = Broadcaster::Status;
        const std::optional<QString> none, pending = QStringLiteral("A1B2");
        struct Case {
            std::optional<QString> pending;
            S status;
            TrayPicture expected;
        };
        const QList<Case> cases{
            {pending, S::connected(1), TrayPicture::awaitingApproval},
            {pending, S::advertising(), TrayPicture::awaitingApproval},
            {none, S::connected(1), TrayPicture::connected},
            {none, S::connected(3), TrayPicture::connected},
            {none, S::advertising(), TrayPicture::waiting},
            {none, S::starting(), TrayPicture::unavailable},
            {none, S::bluetoothOff(), TrayPicture::unavailable},
            {none, S::failed(QStringLiteral("蓝牙不可用")), TrayPicture::unavailable},
        };
        for (const Case &c : cases)
            QVERIFY2(trayPicture(c.pending, c.status) == c.expected, qPrintable(c.status.text()));
    }

    void panelPlacement()
    {
        const QRect screen(0, 0, 1280, 800);
        // The first case below, in numbers: centred under an icon at x 1256, the panel would run
        // past 1280, so it is pushed left to 1280 - 300 - 4 = 976. Its top is the icon's height
        // plus the same gap of 4, hence 28.
        const QSize panel(300, 400);
        // Icon known: under it, centred, kept inside the screen's right edge.
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(1256, 0, 24, 24), QPoint(10, 10), screen), screen),
                 QPoint(976, 28));
        // QRect::center() rounds down: the icon covers 600 to 623, its centre is 611, and 611 -
        // 150 gives 461, not 462.
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(600, 0, 24, 24), {}, screen), screen), QPoint(461, 28));
        // A tray at the bottom: above the icon.
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(600, 776, 24, 24), {}, screen), screen), QPoint(461, 372));
        // No icon geometry: the cursor; no cursor on the screen either: the top right.
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(), QPoint(100, 50), screen), screen), QPoint(4, 55));
        // Without icon or cursor the y is 5 rather than 28, as there is no icon height to clear. A
        // cursor outside the screen, as in the next check, counts as no cursor.
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(), std::nullopt, screen), screen), QPoint(976, 5));
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(), QPoint(5000, 5000), screen), screen), QPoint(976, 5));
    }

    void launchCheckLogsOnceAndPromptsAfterASecond()
    {
        // A fresh folder, because a notice remembered from an earlier run would turn the expected
        // prompt into a log line.
        QTemporaryDir config;
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        FakeSystem missing;
        missing.path = QStringLiteral("/opt/flipmote/bin/flipmote");
        QObject context;
        scheduleLaunchCheck(missing.actions(), &context);
        QVERIFY(missing.calls.isEmpty()); // nothing before the event loop runs
        QTRY_COMPARE(missing.calls, QStringList{QStringLiteral(
                                        "diag:启动  uinput=false  XTEST=false  路径=/opt/flipmote/bin/flipmote")});
        // Still inside the first second, so the startup line must stand alone; the prompt may come
        // only after this.
        QTest::qWait(600);
        QCOMPARE(missing.calls.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(missing.calls.size(), 2, 2000);
        QCOMPARE(missing.calls.last(), QStringLiteral("promptForTrust"));
        // Long enough for a repeated prompt to show itself, if the check ran again each second.
        QTest::qWait(1200);
        QCOMPARE(missing.calls.size(), 2);

        // Granted within the first second: no prompt.
        FakeSystem granted;
        // The notice was remembered by the first half, so an ungranted start would now log that it
        // had been given. A count that stays at one therefore rules out that line as well as the
        // prompt.
        scheduleLaunchCheck(granted.actions(), &context);
        QTRY_COMPARE(granted.calls.size(), 1);
        granted.trusted = true;
        QTest::qWait(1500);
        QCOMPARE(granted.calls.size(), 1);
    }

    // Start after start: the notice comes when keys have no way out and the next step is new,
    // never while XTEST carries them, and again after the permission was there in between.
    void launchNoticeComesOncePerCause()
    {
        // One folder for all the starts: what one start remembers is what the next one finds.
        QTemporaryDir config;
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        enum Outcome { notified, toldBefore, nothingOwed };
        struct Start {
            const char *what;
            bool trusted;
            bool xtest;
            bool rule;
            Outcome outcome;
        };
        // The order matters, since each row builds on the memory left by those before. XTEST
        // leaves the memory alone, so "back without XTEST" is told before; the rule's arrival
        // changes the next step, so it notifies again; "granted" clears the memory, so "lost
        // again" notifies although the same state was told two rows earlier.
        const Start starts[] = {
            {"first start, no rule", false, false, false, notified},
            {"again, nothing changed", false, false, false, toldBefore},
            {"X11 with XTEST", false, true, false, nothingOwed},
            {"back without XTEST", false, false, false, toldBefore},
            {"the package put the rule in", false, false, true, notified},
            {"again with the rule", false, false, true, toldBefore},
            {"granted", true, false, true, nothingOwed},
            {"lost again", false, false, true, notified},
            {"X11 with XTEST, never told before", false, true, false, nothingOwed},
        };
        const QString settingsFile = config.filePath(QStringLiteral("Flipmote/Flipmote.conf"));
        auto remembered = [&] {
            return QSettings(settingsFile, QSettings::NativeFormat).value("flipmote.permissionNotice").toString();
        };
        for (const Start &start : starts) {
            FakeSystem system;
            system.trusted = start.trusted;
            system.preflight = start.xtest;
            system.ruleInstalled = start.rule;
            // Declared after the fake, so it is destroyed first and no pending check can call into
            // a fake that is gone.
            QObject context; // ends the check with the start, whatever it did
            scheduleLaunchCheck(system.actions(), &context);
            // The startup log line is the first call in every case; the outcome is judged by what
            // follows it.
            QTRY_COMPARE(system.calls.size(), 1);
            const auto prompted = [&] { return system.calls.contains(QStringLiteral("promptForTrust")); };
            switch (start.outcome) {
            case notified:
                QTRY_VERIFY2_WITH_TIMEOUT(prompted(), start.what, 10000);
                break;
            case toldBefore:
                // Exactly two calls: the startup line, then the line saying the notice was already
                // given.
                QTRY_VERIFY2_WITH_TIMEOUT(system.calls.size() == 2, start.what, 10000);
                QVERIFY2(system.calls.last().contains(QStringLiteral("输入权限的通知已给过")), start.what);
                break;
            case nothingOwed:
                // A granted start has a visible effect to wait for, the cleared memory, and the
                // next row depends on it. With XTEST nothing observable happens, so the only proof
                // is to wait well past the one-second check.
                if (start.trusted)
                    QTRY_VERIFY2_WITH_TIMEOUT(remembered().isEmpty(), start.what, 10000);
                else
                    QTest::qWait(2500);
                QVERIFY2(!prompted(), start.what);
                break;
            }
            // Counts the prompts, so a second one within the same start fails too.
            QCOMPARE(system.calls.count(QStringLiteral("promptForTrust")), start.outcome == notified ? 1 : 0);
        }
        // Remembered in the user's settings file, which is the user's alone.
        const QFileInfo file(settingsFile);
        QVERIFY(file.isFile());
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }

    // The question never blocks, never takes the keyboard, has no default button, and Allow
    // cannot be pressed in its first moment; every way out but Allow refuses.
    void approvalDialog()
    {
        // The markup in the text is deliberate input: the label must show it as plain text,
        // because part of such a question can come from the device asking.
        const ApprovalQuestion question{QStringLiteral("有设备想控制这台电脑"),
                                        QStringLiteral("设备 <b>A1B2</b>。确认……"),
                                        QStringLiteral("地址：私有"),
                                        {QStringLiteral("允许"), QStringLiteral("拒绝")}};
        struct Case {
            const char *name;
            std::function<void(QWidget *)> answer;
            bool waitForAllow;
            int expected;
        };
        const auto allow = [](QWidget *w) { return w->findChild<QPushButton *>(QStringLiteral("allowButton")); };
        const auto deny = [](QWidget *w) { return w->findChild<QPushButton *>(QStringLiteral("denyButton")); };
        // The expected number is the position of the chosen button in the question's list, 0 for
        // Allow and 1 for Deny; -1 stands for leaving without pressing either.
        const QList<Case> cases{
            {"Allow, once it can be pressed", [&](QWidget *w) { QTest::mouseClick(allow(w), Qt::LeftButton); }, true,
             0},
            {"Deny at once", [&](QWidget *w) { QTest::mouseClick(deny(w), Qt::LeftButton); }, false, 1},
            {"Escape, once clicked into",
             [](QWidget *w) {
                 // Keys count only after a click into the window, so Escape needs this click
                 // first; the corner keeps it off the buttons.
                 QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
                 QTest::keyClick(w, Qt::Key_Escape);
             },
             false, -1},
            {"closing the window", [](QWidget *w) { w->close(); }, false, -1},
        };
        for (const Case &c : cases) {
            ApprovalDialog dialog;
            QSignalSpy answers(&dialog, &ApprovalPrompt::answered);
            dialog.ask(question); // returns at once
            // The same pointer is used after withdraw() and the second ask(), so the test relies
            // on the dialog keeping one window.
            QWidget *w = dialog.window();
            QVERIFY(w && w->isVisible());
            QVERIFY(!w->isActiveWindow());
            QVERIFY(w->testAttribute(Qt::WA_ShowWithoutActivating));
            // A fixed size, which tiling window managers float instead of stretching.
            QCOMPARE(w->minimumSize(), w->maximumSize());
            QVERIFY(!allow(w)->isDefault() && !allow(w)->autoDefault());
            QCOMPARE(w->findChild<QLabel *>(QStringLiteral("approvalText"))->textFormat(), Qt::PlainText);
            // Not clicked into: the slide keys a presenter may press answer nothing, even sent
            // straight to an armed Allow that has the focus.
            QTRY_VERIFY(allow(w)->isEnabled());
            allow(w)->setFocus();
            for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Left, Qt::Key_Right,
                                      Qt::Key_Up, Qt::Key_Down, Qt::Key_Tab, Qt::Key_Escape}) {
                // Sent to the button and to the window, since either could handle a key by itself.
                QTest::keyClick(allow(w), key);
                QTest::keyClick(w, key);
            }
            QCOMPARE(answers.size(), 0);
            // The next question starts again: not clicked into, Allow not armed.
            dialog.withdraw();
            dialog.ask(question);
            QVERIFY(!allow(w)->isEnabled());
            QTest::keyClick(allow(w), Qt::Key_Space);
            QCOMPARE(answers.size(), 0);
            // The first moment: neither a click nor Return nor Space on Allow approves.
            QTest::mouseClick(allow(w), Qt::LeftButton);
            QTest::keyClick(w, Qt::Key_Return);
            QTest::keyClick(allow(w), Qt::Key_Space);
            QCOMPARE(answers.size(), 0);
            if (c.waitForAllow)
                QTRY_VERIFY(allow(w)->isEnabled());
            c.answer(w);
            // Checked directly after the action: the answer must be emitted synchronously, and
            // once.
            QCOMPARE(answers.size(), 1);
            QCOMPARE(answers.at(0).at(0).toInt(), c.expected);
            QVERIFY2(!w->isVisible(), c.name);
            // Nothing more after the answer.
            dialog.withdraw();
            // Withdrawing an answered question must not emit a second answer.
            QCOMPARE(answers.size(), 1);
        }
    }

    // The panel only asks for its test press; which key that is, and which way it left, the
    // program's side decides.
    void panelTestPressIsRightArrowWithoutModifiers()
    {
        using TestPress = SystemActions::TestPress;
        RecordingPlatform platform;
        platform.trusted = true;
        RecordingLog log;
        KeyInjector::Injector injector(platform, log);
        InjectorActions actions(injector, log);
        QCOMPARE(actions.testKeyPress(), TestPress::allPrograms);
        // With no source the press is refused and must post nothing, which the count at the end
        // confirms.
        platform.sourceAvailable = false;
        QCOMPARE(actions.testKeyPress(), TestPress::refused);
        platform.sourceAvailable = true;
        platform.route = KeyInjector::Route::xtest;
        QCOMPARE(actions.testKeyPress(), TestPress::x11Only);
        platform.preflight = false;
        platform.trusted = false;
        QCOMPARE(actions.testKeyPress(), TestPress::refused);

        using Posted = RecordingPlatform::Posted;
        // Two of the four presses got out, each as a down and an up event, so 2 x 2 = 4; the two
        // refused ones added nothing.
        QCOMPARE(platform.posted.size(), 4u);
        QVERIFY((platform.posted[0] == Posted{KeyInjector::rightArrow, true, 0}));
        QVERIFY((platform.posted[1] == Posted{KeyInjector::rightArrow, false, 0}));
    }
};

// With QtWidgets included this macro creates a QApplication, which the approval dialog's widgets
// need.
QTEST_MAIN(TestApp)
#include "test_app.moc"
