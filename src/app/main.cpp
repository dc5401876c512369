#include "app/injectoractions.h"
#include "app/launchcheck.h"
#include "app/messageboxprompt.h"
#include "app/traycontroller.h"
#include "bluez/bluezperipheral.h"
#include "injector/keyinjector.h"
#include "peripheral/broadcaster.h"

#include <QApplication>
#include <QIcon>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Without a display the toolkit would abort with a core dump; say plainly what is missing.
std::string displayProblem()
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
        return "cannot open the X display \"" + x11.toStdString() + "\"";
    }
    if (wayland)
        return {};
    return "no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::string problem = displayProblem(); !problem.empty()) {
        std::fprintf(stderr, "flipmote: %s.\nflipmote lives in the tray of a desktop session and cannot run without one.\n",
                     problem.c_str());
        return 2;
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flipmote"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FLIPMOTE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("flipmote"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/flipmote.svg")));
    // The panel and the dialog come and go; the program lives in the tray until "退出".
    QApplication::setQuitOnLastWindowClosed(false);

    // Made now rather than at the first press, so the desktop has taken the device up by then.
    KeyInjector::prepareKeyboard();

    auto prompt = std::make_shared<MessageBoxPrompt>();
    Broadcaster broadcaster(Broadcaster::Environment{&Bluez::makePeripheralManager, prompt, {}});
    broadcaster.onCommand = [](RemoteCommand command) { (void)KeyInjector::perform(command); };

    InjectorActions actions;
    TrayController tray(broadcaster, actions);
    prompt->beforeAsk = [&tray] { tray.closePanel(); };

    scheduleLaunchCheck(actions, &app);
    return app.exec();
}
