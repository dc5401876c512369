#include "app/injectoractions.h"
#include "app/language.h"
#include "app/launchcheck.h"
#include "app/messageboxprompt.h"
#include "app/singleinstance.h"
#include "app/traycontroller.h"
#include "bluez/bluezperipheral.h"
#include "injector/keyinjector.h"
#include "injector/pointerpacer.h"
#include "peripheral/broadcaster.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QStandardPaths>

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

void describe(QCoreApplication &app)
{
    app.setApplicationName(QStringLiteral("flipmote"));
    app.setApplicationVersion(QStringLiteral(FLIPMOTE_VERSION));
}

struct Startup {
    std::optional<int> exitCode;  // set: the command line asked for nothing more, or was wrong
    QString adapter;              // the adapter to serve on; empty: the first suitable one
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
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption adapter(
            QStringLiteral("adapter"),
            QCoreApplication::translate("main", "只在这个蓝牙适配器上服务（hci1 这样的名字或它的地址），用于有多个适配器的电脑。"),
            QStringLiteral("hciN|address"));
    parser.addOption(adapter);
    // The toolkit's own options (-platform xcb, -style …) belong to QApplication, which takes
    // them later; they are neither ours to refuse nor to list.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "geometry",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "style", "stylesheet", "session"}) {
        QCommandLineOption option(QString::fromLatin1(name), {}, QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : {"reverse", "nograb", "dograb", "sync", "widgetcount"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.positionalArguments().isEmpty()
                ? parser.errorText()
                : QCoreApplication::translate("main", "多余的参数：%1").arg(parser.positionalArguments().join(QLatin1Char(' ')));
        std::fprintf(stderr, "flipmote: %s\n%s\n", qPrintable(error),
                     qPrintable(QCoreApplication::translate("main", "用 flipmote --help 查看可用的选项。")));
        return {2, {}};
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
            std::fprintf(stderr, "flipmote: %s\n",
                         qPrintable(QCoreApplication::translate("main", "“%1”不是蓝牙适配器：请写 hci0、hci1 这样的名字或 AA:BB:CC:DD:EE:FF 这样的地址。")
                                        .arg(parser.value(adapter))));
            return {2, {}};
        }
        chosen = *choice;
    }
    if (const QString problem = displayProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "flipmote: %s\n%s\n", qPrintable(problem),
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
    SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    switch (instance.claim()) {
    case SingleInstance::Claim::first:
        break;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::failed:
        std::fprintf(stderr, "flipmote: %s\n",
                     qPrintable(QCoreApplication::translate("main", "页灵已在运行，但没有回应。")));
        return 1;
    }

    // Made now rather than at the first press, so the desktop has taken the device up by then.
    KeyInjector::prepareKeyboard();

    KeyInjector::PointerPacer pointer;
    auto prompt = std::make_shared<MessageBoxPrompt>();
    Broadcaster broadcaster(Broadcaster::Environment{Bluez::peripheralManagerOn(startup.adapter), prompt, {}});
    broadcaster.onCommand = [](RemoteCommand command) { (void)KeyInjector::perform(command); };
    broadcaster.onExtra = [&pointer](RemoteExtra extra) {
        if (extra.operation() == RemoteExtra::pointer)
            pointer.add(extra.dx(), extra.dy());
        else
            (void)KeyInjector::perform(extra);
    };

    InjectorActions actions;
    TrayController tray(broadcaster, actions);
    prompt->beforeAsk = [&tray] { tray.closePanel(); };
    QObject::connect(&instance, &SingleInstance::activated, &tray, &TrayController::showPanel);

    scheduleLaunchCheck(actions, &app);
    return app.exec();
}
