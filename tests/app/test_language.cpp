// The panel and the approval question in the language the locale asks for. ctest runs this
// twice, under LANG=zh_CN.UTF-8 and LANG=en_US.UTF-8; the program's own start-up path chooses
// and installs the translations, and every text is read back from the widgets.
#include "app/language.h"
#include "fakes/fakeperipheral.h"
#include "fakes/fakesystem.h"
#include "fakes/recordinglog.h"
#include "panel/panelview.h"
#include "panel/panelwidgets.h"
#include "peripheral/broadcaster.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One widget's text in both languages. The name is the Qt object name to search by; rows passed
// straight to pick() leave it empty, since only the two texts are used there.
struct Expected {
    const char *name;
    QString chinese;
    QString english;
};

// Keeps the question open until the test answers it.
class RecordingPrompt : public ApprovalPrompt
{
public:
    QList<ApprovalQuestion> asked;
    // Records the question and returns at once, so approval stays pending until the test emits
    // answered() itself.
    void ask(const ApprovalQuestion &question) override { asked << question; }
    void withdraw() override {}
};

} // namespace

// Qt Test runs initTestCase() before the other slots, and they depend on it: it sets the language
// pick() reads and installs the translations before any widget is built.
class TestLanguage : public QObject
{
    Q_OBJECT

    QTemporaryDir config;
    Language language = Language::chinese;

    QString pick(const Expected &e) const { return language == Language::english ? e.english : e.chinese; }

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // Must come before the first QSettings, so that clear() and later reads use the temporary
        // folder and not the user's own settings.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QSettings(QStringLiteral("Flipmote"), QStringLiteral("Flipmote")).clear();
        language = chooseLanguage();
        const QByteArray lang = qgetenv("LANG");
        // Without this check any other locale, such as de_DE, would count as Chinese in the
        // comparison below.
        QVERIFY2(lang.startsWith("zh_") || lang.startsWith("en_"), "run under LANG=zh_CN.UTF-8 or en_US.UTF-8");
        QCOMPARE(language, lang.startsWith("en_") ? Language::english : Language::chinese);
        installTranslations(*QCoreApplication::instance(), language);
    }

    // One write from an unknown device brings the panel into the state the texts describe. The
    // labels are read while the question is still open, and only then is it answered.
    void panelTexts()
    {
        FakePeripheralManager *manager = nullptr;
        auto prompt = std::make_shared<RecordingPrompt>();
        Broadcaster::Environment env;
        // The returned pointer hands the fake over to the caller, so the test keeps only a raw
        // pointer, to be used while the broadcaster lives. It stays null until this factory has
        // run.
        env.makeManager = [&manager](Bt::PeripheralManagerDelegate &delegate) {
            auto m = std::make_unique<FakePeripheralManager>(delegate);
            manager = m.get();
            return m;
        };
        // Shared, so the test can still read the questions and answer them after env is moved
        // away.
        env.approvalPrompt = prompt;
        RecordingLog log;
        Broadcaster broadcaster(std::move(env), log);
        FakeSystem system;
        // Set before the panel exists, because versionText is expected to include it.
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        PanelView panel(broadcaster, system.actions());
        panel.setToolsExpanded(true);

        // The texts name a device by the first four hex digits of its identifier in capitals:
        // a1b2c3d4-... becomes A1B2.
        const QUuid stranger(QStringLiteral("{a1b2c3d4-0000-4000-8000-0000000000aa}"));
        broadcaster.peripheralManagerCentralDidConnect(*manager, Bt::Central{stranger});
        // QByteArray(1, 1) is a single byte of value 1, not two bytes.
        broadcaster.peripheralManagerDidReceiveWrite(*manager, Bt::AttRequest{QByteArray(1, 1), Bt::Central{stranger}});
        QTRY_COMPARE(prompt->asked.size(), 1);

        const QList<Expected> labels{
            {"title", QStringLiteral("页灵"), QStringLiteral("Flipmote")},
            {"statusText", QStringLiteral("已连接 1 台"), QStringLiteral("1 connected")},
            {"requestText", QStringLiteral("设备 A1B2 等待确认"), QStringLiteral("Device A1B2 awaits approval")},
            {"requestNote",
             QStringLiteral(
                 "这台电脑上已弹出确认框。确认是你自己的手表或手机再允许；不认识就拒绝，它发的翻页指令会被忽略。"),
             QStringLiteral("A confirmation dialog is open on this computer. Allow only your own watch or phone; deny "
                            "anything you don't recognise, and its slide commands will be ignored.")},
            {"trustText", QStringLiteral("按键发不出去"), QStringLiteral("Keys cannot be sent")},
            {"trustInstruction",
             QStringLiteral("页灵经 /dev/uinput 发出按键，需要一次性的输入权限：帮助页里有三条命令，执行后注销再登录。"
                            "我们只发送翻页指令，不读取屏幕内容。"),
             QStringLiteral(
                 "Keys go through /dev/uinput, which needs a one-time permission: the help page gives the "
                 "three commands, then log out and back in. We only send slide keys and never read the screen.")},
            {"diagnostics", QStringLiteral("诊断  uinput=false · XTEST=false"),
             QStringLiteral("Diagnostics  uinput=false · XTEST=false")},
            {"recentHeading", QStringLiteral("最近指令"), QStringLiteral("Recent commands")},
            {"versionText", QStringLiteral("页灵 0.1.0"), QStringLiteral("Flipmote 0.1.0")},
        };
        // A missing widget fails with its name before the pointer is used.
        for (const Expected &e : labels) {
            auto *label = panel.findChild<QLabel *>(QLatin1String(e.name));
            QVERIFY2(label, e.name);
            QCOMPARE(label->text(), pick(e));
        }
        const QList<Expected> buttons{
            {"openSettingsButton", QStringLiteral("打开权限帮助"), QStringLiteral("Permission help")},
            {"revealButton", QStringLiteral("在文件管理器中显示"), QStringLiteral("Show in file manager")},
            {"testButton", QStringLiteral("发一次右方向键"), QStringLiteral("Send Right Arrow once")},
            {"recheckButton", QStringLiteral("重新检测"), QStringLiteral("Check again")},
            {"startAtLogin", QStringLiteral("登录时启动"), QStringLiteral("Start at login")},
            {"quitButton", QStringLiteral("退出"), QStringLiteral("Quit")},
        };
        for (const Expected &e : buttons) {
            // Searching by the common base class lets one table cover push buttons and check boxes
            // alike.
            auto *button = panel.findChild<QAbstractButton *>(QLatin1String(e.name));
            QVERIFY2(button, e.name);
            QCOMPARE(button->text(), pick(e));
        }
        QCOMPARE(panel.findChild<DisclosureGroup *>(QStringLiteral("toolsGroup"))->title(),
                 pick({"", QStringLiteral("排查工具"), QStringLiteral("Troubleshooting")}));
        // The count is 0 because the device is still waiting for an answer.
        QCOMPARE(panel.findChild<DisclosureGroup *>(QStringLiteral("trustedGroup"))->title(),
                 pick({"", QStringLiteral("已允许的设备（0）"), QStringLiteral("Allowed devices (0)")}));
        QCOMPARE(panel.windowTitle(), pick({"", QStringLiteral("页灵"), QStringLiteral("Flipmote")}));

        // The question the dialog shows, and the recent line its answer leaves.
        const ApprovalQuestion &question = prompt->asked.first();
        QCOMPARE(question.messageText, pick({"", QStringLiteral("有设备想控制这台电脑"),
                                             QStringLiteral("A device wants to control this computer")}));
        // Only the opening is compared; a failure prints the whole text.
        QVERIFY2(question.informativeText.startsWith(pick({"", QStringLiteral("设备 A1B2。确认是你自己的手表或手机"),
                                                           QStringLiteral("Device A1B2. Click “Allow” only if")})),
                 qPrintable(question.informativeText));
        const QStringList answers = language == Language::english
                                        ? QStringList{QStringLiteral("Allow"), QStringLiteral("Deny")}
                                        : QStringList{QStringLiteral("允许"), QStringLiteral("拒绝")};
        // The order matters as well as the words, since the answer below is given as an index.
        QCOMPARE(question.buttons, answers);
        // Index 1 is the second button, Deny; 0 would be Allow. The recent line is checked
        // straight afterwards without waiting, so the answer has to take effect within this emit.
        emit prompt->answered(1);
        // The newest line comes first. Only its ending is compared, which leaves out whatever
        // precedes the two spaces.
        QVERIFY2(broadcaster.recent().first().endsWith(
                     pick({"", QStringLiteral("  设备 A1B2 已拒绝"), QStringLiteral("  Device A1B2 denied")})),
                 qPrintable(broadcaster.recent().first()));
    }

    // A text without a translation comes back as its source, so "Cancel" passes in English even
    // with no catalogue loaded; the Chinese run is the one that proves Qt's catalogue is
    // installed.
    void qtsOwnTextsFollow()
    {
        // The standard buttons of every Qt dialog come from Qt's own catalogue.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 pick({"", QStringLiteral("取消"), QStringLiteral("Cancel")}));
        // The default locale has to agree too; only the language is compared, not the territory.
        QCOMPARE(QLocale().language(), language == Language::english ? QLocale::English : QLocale::Chinese);
    }
};

// Creates a QApplication before running the slots, which both the widgets and
// installTranslations() need.
QTEST_MAIN(TestLanguage)
#include "test_language.moc"
