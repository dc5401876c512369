#include "app/injectoractions.h"
#include "app/language.h"
#include "app/launchcheck.h"
#include "app/linksettings.h"
#include "app/questionprompt.h"
#include "app/singleinstance.h"
#include "app/traycontroller.h"
#include "bluez/bluezperipheral.h"
#include "bluez/linkrangesystem.h"
#include "desktop/sessionwatch.h"
#include "diag/diag.h"
#include "injector/injectorplatform.h"
#include "injector/keyinjector.h"
#include "injector/pointerpacer.h"
#include "peripheral/broadcaster.h"
#include "peripheral/linktuning.h"
#include "peripheral/settingstruststore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Without a display the toolkit would abort with a core dump; say plainly what is missing.
QString displayProblem()
{
    const QByteArray x11 = qgetenv("DISPLAY");
    const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
    if (!x11.isEmpty()) {
        if (Display *display = XOpenDisplay(x11.constData())) {
            XCloseDisplay(display);
            return {};
        }
        if (wayland)
            return {};
        return QCoreApplication::translate("main", "无法打开 X 显示“%1”").arg(QString::fromLocal8Bit(x11));
    }
    if (wayland)
        return {};
    return QCoreApplication::translate("main", "没有图形会话：DISPLAY 和 WAYLAND_DISPLAY 都没有设置");
}

// A Wayland session, whichever way the toolkit reaches the screen: under XWayland too the
// compositor decides who gets the keyboard.
bool waylandSession()
{
    return !qgetenv("WAYLAND_DISPLAY").isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

void describe(QCoreApplication &app)
{
    app.setApplicationName(QStringLiteral("flipmote"));
    app.setApplicationVersion(QStringLiteral(FLIPMOTE_VERSION));
}

struct Startup {
    std::optional<int> exitCode; // set: the command line asked for nothing more, or was wrong
    QString adapter;             // the adapter to serve on; empty: the first suitable one
};

// --help and --version answer before any display or bus is touched. The exit code is set when
// the command line asked for nothing more, was wrong, or there is no desktop to live in.
Startup startupAnswer(int argc, char *argv[], Language language)
{
    QCoreApplication app(argc, argv);
    describe(app);
    installTranslations(app, language);

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "用手表或手机蓝牙翻页。页灵住在托盘里，把已允许设备发来的翻页指令变成按键。"));
    // Not the toolkit's help option: that one also offers --help-all, for the toolkit's options,
    // which this program refuses.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QCoreApplication::translate("main", "显示这段说明后退出。"));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption adapter(
        QStringLiteral("adapter"),
        QCoreApplication::translate("main",
                                    "只在这个蓝牙适配器上服务（hci1 这样的名字或它的地址），用于有多个适配器的电脑。"),
        QStringLiteral("hciN|address"));
    parser.addOption(adapter);
    // Of the toolkit's own options, which QApplication takes later, only those a desktop launcher
    // or a session manager may pass: where to show (-display, -platform, -geometry) and how the
    // session knows the program (-session, -qwindowtitle). Those that read files or load plugins
    // (-stylesheet, -style, -platformpluginpath …) are refused like any unknown option. They are
    // neither listed nor ours to explain.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QList<QCommandLineOption> toolkit;
    for (const char *name : {"display", "platform", "geometry", "qwindowgeometry", "session", "qwindowtitle"}) {
        QCommandLineOption option(QString::fromLatin1(name), {}, QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
        toolkit << option;
    }
    const bool parsed = parser.parse(app.arguments());
    if (!parsed || !parser.positionalArguments().isEmpty()) {
        const QString error = !parsed ? parser.errorText()
                                      : QCoreApplication::translate("main", "多余的参数：%1")
                                            .arg(parser.positionalArguments().join(QLatin1Char(' ')));
        std::fprintf(stderr, "flipmote: %s\n%s\n", qPrintable(error),
                     qPrintable(QCoreApplication::translate("main", "用 flipmote --help 查看可用的选项。")));
        return {2, {}};
    }
    // The toolkit reads its options again by itself: a value that looks like an option would be
    // taken for one there, past what was checked here.
    for (const QCommandLineOption &option : std::as_const(toolkit)) {
        for (const QString &value : parser.values(option)) {
            if (value.startsWith(QLatin1Char('-'))) {
                std::fprintf(stderr, "flipmote: %s\n%s\n",
                             qPrintable(QCoreApplication::translate("main", "选项 -%1 的值“%2”不能以“-”开头。")
                                            .arg(option.names().first(), value)),
                             qPrintable(QCoreApplication::translate("main", "用 flipmote --help 查看可用的选项。")));
                return {2, {}};
            }
        }
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return {0, {}};
    }
    if (parser.isSet(version)) {
        std::printf("flipmote %s\n", FLIPMOTE_VERSION);
        return {0, {}};
    }
    QString chosen;
    if (parser.isSet(adapter)) {
        const std::optional<QString> choice = Bluez::adapterChoice(parser.value(adapter));
        if (!choice) {
            std::fprintf(
                stderr, "flipmote: %s\n",
                qPrintable(
                    QCoreApplication::translate(
                        "main", "“%1”不是蓝牙适配器：请写 hci0、hci1 这样的名字或 AA:BB:CC:DD:EE:FF 这样的地址。")
                        .arg(parser.value(adapter))));
            return {2, {}};
        }
        chosen = *choice;
    }
    if (const QString problem = displayProblem(); !problem.isEmpty()) {
        std::fprintf(
            stderr, "flipmote: %s\n%s\n", qPrintable(problem),
            qPrintable(QCoreApplication::translate("main", "页灵住在桌面会话的托盘里，没有桌面会话就无法运行。")));
        return {2, {}};
    }
    return {std::nullopt, chosen};
}

} // namespace

int main(int argc, char *argv[])
{
    const Language language = chooseLanguage();
    const Startup startup = startupAnswer(argc, argv, language);
    if (startup.exitCode)
        return *startup.exitCode;

    QApplication app(argc, argv);
    describe(app);
    installTranslations(app, language);
    QGuiApplication::setDesktopFileName(QStringLiteral("flipmote"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/flipmote.svg")));
    // The panel and the dialog come and go; the program lives in the tray until "退出".
    QApplication::setQuitOnLastWindowClosed(false);

    // Before anything is published: a second start only wakes the first.
    SingleInstance instance(QDBusConnection::sessionBus());
    switch (instance.claim()) {
    case SingleInstance::Claim::first:
        break;
    case SingleInstance::Claim::unguarded:
        std::fprintf(stderr, "flipmote: %s (%s)\n",
                     qPrintable(QCoreApplication::translate("main", "没有会话总线：再次启动时认不出已在运行的页灵。")),
                     qPrintable(instance.detail()));
        break;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::silent:
        std::fprintf(stderr, "flipmote: %s\n",
                     qPrintable(QCoreApplication::translate("main", "页灵已在运行，但没有回应。")));
        return 1;
    case SingleInstance::Claim::foreign:
        std::fprintf(
            stderr, "flipmote: %s\n",
            qPrintable(QCoreApplication::translate("main", "会话总线上的名字 %1 属于另一个用户（%2），页灵不与它通信。")
                           .arg(QLatin1String(SingleInstance::serviceName), instance.detail())));
        return 1;
    }

    // The program's one log, key layer and trusted list, made here and handed to whoever needs
    // them. The log is made first so that it goes last, after everything that writes to it.
    Diag::FileLog log;
    // Never destroyed: the virtual keyboard and the X connection end with the process, and
    // nothing at exit has to wait on a server that may be gone.
    static KeyInjector::Platform *const keyLayer = KeyInjector::makeSystemPlatform().release();
    KeyInjector::Injector injector(*keyLayer, log);
    // Made now rather than at the first press, so the desktop has taken the device up by then.
    injector.prepareKeyboard();

    KeyInjector::PointerPacer pointer(injector);
    // On Wayland the compositor gives a new window the keyboard whatever it asks: the question
    // is announced instead, and its window opens only when the person asks for it.
    auto prompt = std::make_shared<QuestionPrompt>(waylandSession() ? QuestionPrompt::Surface::notice
                                                                    : QuestionPrompt::Surface::window,
                                                   QDBusConnection::sessionBus());
    Broadcaster::Environment environment;
    environment.makeManager = Bluez::peripheralManagerOn(startup.adapter, log);
    environment.approvalPrompt = prompt;
    environment.trustStore = std::make_shared<SettingsTrustStore>(&log);
    Broadcaster broadcaster(std::move(environment), log);
    // A press that posted nothing says why in the recent lines, not how long it took.
    QObject::connect(&broadcaster, &Broadcaster::commandReceived, &broadcaster,
                     [&injector, &broadcaster](RemoteCommand command) {
                         if (!injector.perform(command))
                             broadcaster.notCarriedOut(injector.lastRefusal());
                     });
    QObject::connect(&broadcaster, &Broadcaster::extraReceived, &broadcaster,
                     [&injector, &pointer, &broadcaster](RemoteExtra extra) {
                         if (extra.operation() == RemoteExtra::pointer)
                             pointer.add(extra.dx(), extra.dy());
                         else if (!injector.perform(extra))
                             broadcaster.notCarriedOut(injector.lastRefusal());
                     });

    // The low-latency switch: kept across starts, and applied again whenever the adapter
    // becomes ready, since the kernel forgets it with the adapter.
    // The helper lies where the package puts it beside the program, found from where the
    // program runs so that a package built with any prefix finds its own; a program run from
    // its build tree finds none and says so.
    Bluez::HelperLinkRangeSystem linkSystem(
        QDir::cleanPath(QCoreApplication::applicationDirPath()
                        + QStringLiteral("/../" FLIPMOTE_LIBEXECDIR "/flipmote/flipmote-link-range")));
    LinkTuning link(linkSystem, log);
    {
        QString note;
        const LinkSettings kept = LinkSettings::load(LinkSettings::defaultPath(), &note);
        if (!note.isEmpty())
            log.write(QStringLiteral("link settings  ") + note);
        link.restore(kept.choice, kept.saved);
    }
    // Only the session in front of the seat gets keys and a published service; the user who
    // switched in approved no phone of ours.
    SessionWatch session;
    QObject::connect(&session, &SessionWatch::inFrontChanged, &broadcaster, [&broadcaster, &pointer](bool inFront) {
        if (!inFront)
            pointer.drop();
        broadcaster.setInFront(inFront);
    });
    broadcaster.setInFront(session.inFront());

    QObject::connect(&link, &LinkTuning::choiceChanged, &link, [&link] {
        LinkSettings{link.choice(), link.saved()}.save();
    });
    QObject::connect(&broadcaster, &Broadcaster::statusChanged, &link, [&broadcaster, &link, ready = false]() mutable {
        const bool now = broadcaster.status().isReady();
        if (now && !ready)
            link.adapterReady(broadcaster.adapterName());
        ready = now;
    });

    InjectorActions actions(injector, log);
    TrayController tray(broadcaster, actions, &link);
    tray.setQuestionsAnnounced(prompt->surface() == QuestionPrompt::Surface::notice);
    QObject::connect(prompt.get(), &QuestionPrompt::windowShown, &tray, [&tray] { tray.setQuestionOpen(true); });
    QObject::connect(prompt.get(), &QuestionPrompt::windowHidden, &tray, [&tray] { tray.setQuestionOpen(false); });
    QObject::connect(&instance, &SingleInstance::activated, &tray, &TrayController::showPanel);

    scheduleLaunchCheck(actions, &app);
    return app.exec();
}
