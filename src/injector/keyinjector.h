#pragma once

#include "injector/injectorplatform.h"
#include "injector/keys.h"
#include "link/remotelink.h"

#include <QString>

#include <optional>

namespace Diag {
class Log;
}

namespace KeyInjector {

class Platform;

// Turns commands into key presses and reads the input permissions, through the platform it is
// given; logs each press. The program makes one, on the system platform; tests on their own.
// Main thread only.
class Injector
{
public:
    // Neither is owned; both outlive the injector.
    Injector(Platform &platform, Diag::Log &log);

    // One key press for an accepted command; ping posts nothing and returns true.
    bool perform(RemoteCommand command);
    // The key press for an extras operation (Shift+F5 for the show from the current slide). A
    // pointer move is no key: it returns false and posts nothing; it goes to movePointer.
    bool perform(RemoteExtra extra);
    // Moves the cursor by dx, dy along the route a key would take. Logs a line only when asked:
    // a pointer sends dozens a second.
    bool movePointer(int dx, int dy, bool logged);
    // Posts key-down then key-up when either permission read passes and the route has the key;
    // logs one line either way, and returns whether the press was posted.
    bool tap(KeyCode key, EventFlags flags = 0);
    // The route the last tap's key left by; empty when it was refused.
    std::optional<Route> lastRoute() const { return m_lastRoute; }
    // Why the last press posted nothing, in the user's words; empty after one that was posted.
    const QString &lastRefusal() const { return m_lastRefusal; }

    // Creates the virtual keyboard when /dev/uinput is writable. Called once at launch, so the
    // desktop has long opened the device when the first press comes.
    void prepareKeyboard();

    // Permission reads, made afresh on every call.
    bool isTrusted();     // /dev/uinput can be opened for writing
    bool preflightPost(); // an X11 display with XTEST is reachable

private:
    // F5, with the modifiers given, unless a web browser is in front.
    bool startKey(EventFlags flags);
    bool refuse(const QString &subject, const QString &logReason, const QString &shownReason);

    Platform &m_platform;
    Diag::Log &m_log;
    std::optional<Route> m_lastRoute;
    QString m_lastRefusal;
};

} // namespace KeyInjector
