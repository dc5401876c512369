#include "app/injectoractions.h"
#include "app/launchcheck.h"
#include "app/messageboxprompt.h"
#include "app/trayrule.h"
#include "fakes/fakesystem.h"
#include "fakes/recordingplatform.h"
#include "injector/keyinjector.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestApp : public QObject
{
    Q_OBJECT

private slots:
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
            {none, S::connected(0), TrayPicture::idle},
            {none, S::advertising(), TrayPicture::idle},
            {none, S::bluetoothOff(), TrayPicture::idle},
            {none, S::failed(QStringLiteral("蓝牙不可用")), TrayPicture::idle},
        };
        for (const Case &c : cases)
            QVERIFY2(trayPicture(c.pending, c.status) == c.expected, qPrintable(c.status.text()));
    }

    void panelPlacement()
    {
        const QRect screen(0, 0, 1280, 800);
        const QSize panel(300, 400);
        // Icon known: under it, centred, kept inside the screen's right edge.
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(1256, 0, 24, 24), QPoint(10, 10), screen), screen), QPoint(976, 28));
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(600, 0, 24, 24), {}, screen), screen), QPoint(461, 28));
        // A tray at the bottom: above the icon.
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(600, 776, 24, 24), {}, screen), screen), QPoint(461, 372));
        // No icon geometry: the cursor; no cursor on the screen either: the top right.
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(), QPoint(100, 50), screen), screen), QPoint(4, 55));
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(), std::nullopt, screen), screen), QPoint(976, 5));
        QCOMPARE(panelPosition(panel, panelAnchor(QRect(), QPoint(5000, 5000), screen), screen), QPoint(976, 5));
    }

    void launchCheckLogsOnceAndPromptsAfterASecond()
    {
        FakeSystem missing;
        missing.preflight = true;
        missing.path = QStringLiteral("/opt/flipmote/bin/flipmote");
        QObject context;
        scheduleLaunchCheck(missing.actions(), &context);
        QVERIFY(missing.calls.isEmpty());  // nothing before the event loop runs
        QTRY_COMPARE(missing.calls,
                     QStringList{QStringLiteral("diag:启动  AX=false  CGPreflight=true  路径=/opt/flipmote/bin/flipmote")});
        QTest::qWait(600);
        QCOMPARE(missing.calls.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(missing.calls.size(), 2, 2000);
        QCOMPARE(missing.calls.last(), QStringLiteral("promptForTrust"));
        QTest::qWait(1200);
        QCOMPARE(missing.calls.size(), 2);

        // Granted within the first second: no prompt.
        FakeSystem granted;
        scheduleLaunchCheck(granted.actions(), &context);
        QTRY_COMPARE(granted.calls.size(), 1);
        granted.trusted = true;
        QTest::qWait(1500);
        QCOMPARE(granted.calls.size(), 1);
    }

    void approvalDialog()
    {
        const ApprovalQuestion question{QStringLiteral("有设备想控制这台 Mac"), QStringLiteral("设备 A1B2。确认……"),
                                        {QStringLiteral("允许"), QStringLiteral("拒绝")}};
        struct Case {
            const char *name;
            std::function<void(QMessageBox *)> answer;
            int expected;
        };
        const QList<Case> cases{
            {"first button", [](QMessageBox *box) { box->buttons().at(0)->click(); }, 0},
            {"second button", [](QMessageBox *box) { box->buttons().at(1)->click(); }, 1},
            {"Return takes the default", [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); }, 0},
        };
        for (const Case &c : cases) {
            MessageBoxPrompt prompt;
            int before = 0;
            prompt.beforeAsk = [&before] { ++before; };
            QStringList seen;
            QTimer::singleShot(50, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                QVERIFY(box);
                seen << box->windowTitle() << box->text() << box->informativeText();
                for (QAbstractButton *b : box->buttons())
                    seen << b->text();
                QCOMPARE(box->icon(), QMessageBox::Warning);
                c.answer(box);
            });
            QCOMPARE(prompt.ask(question), c.expected);
            QCOMPARE(before, 1);
            QCOMPARE(seen, (QStringList{QStringLiteral("页灵"), question.messageText, question.informativeText,
                                        QStringLiteral("允许"), QStringLiteral("拒绝")}));
        }
    }

    // The panel only asks for its test press; which key that is, the program's side decides.
    void panelTestPressIsRightArrowWithoutModifiers()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        RecordingPlatform platform;
        platform.trusted = true;
        KeyInjector::setPlatform(&platform);
        InjectorActions actions;
        const bool posted = actions.testKeyPress();
        platform.sourceAvailable = false;
        const bool refused = actions.testKeyPress();
        KeyInjector::setPlatform(nullptr);

        QVERIFY(posted);
        QVERIFY(!refused);
        using Posted = RecordingPlatform::Posted;
        QCOMPARE(platform.posted.size(), 2u);
        QVERIFY((platform.posted[0] == Posted{KeyInjector::rightArrow, true, 0}));
        QVERIFY((platform.posted[1] == Posted{KeyInjector::rightArrow, false, 0}));
    }
};

QTEST_MAIN(TestApp)
#include "test_app.moc"
