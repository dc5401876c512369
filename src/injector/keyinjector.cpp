#include "injector/keyinjector.h"

#include "diag/diag.h"
#include "injector/injectorplatform.h"
#include "injector/systemplatform.h"

namespace KeyInjector {

namespace {

Platform *g_platform = nullptr;

Platform &platform()
{
    return g_platform ? *g_platform : systemPlatform();
}

} // namespace

void setPlatform(Platform *platform)
{
    g_platform = platform;
}

void prepareKeyboard()
{
    platform().prepareKeyboard();
}

bool isTrusted()
{
    return platform().isTrusted();
}

bool preflightPost()
{
    return platform().preflightPost();
}

bool perform(RemoteCommand command)
{
    switch (command.value()) {
    case RemoteCommand::next:
    case RemoteCommand::startPresentation:
        return tap(rightArrow);
    case RemoteCommand::previous:
        return tap(leftArrow);
    case RemoteCommand::endPresentation:
        return tap(escape);
    case RemoteCommand::ping:
        break;
    }
    return true;
}

bool perform(RemoteExtra extra)
{
    switch (extra.operation()) {
    case RemoteExtra::blackScreen:
        return tap(letterB);
    case RemoteExtra::whiteScreen:
        return tap(letterW);
    case RemoteExtra::firstSlide:
        return tap(home);
    case RemoteExtra::lastSlide:
        return tap(end);
    case RemoteExtra::startFromBeginning:
        return tap(f5);
    case RemoteExtra::startFromCurrent:
        return tap(f5, flagShift);
    case RemoteExtra::pointer:
        break;
    }
    return false;
}

bool movePointer(int dx, int dy, bool logged)
{
    Platform &layer = platform();
    const bool trusted = layer.isTrusted();
    const bool preflight = layer.preflightPost();
    bool moved = false;
    if (trusted || preflight) {
        if (const std::unique_ptr<PointerSource> source = layer.createPointerSource(trusted, preflight)) {
            source->move(dx, dy);
            moved = true;
        }
    }
    if (logged)
        diag((moved ? QStringLiteral("pointer 发出  ") : QStringLiteral("pointer 拒绝  "))
             + Diag::permissionFlags(trusted, preflight));
    return moved;
}

bool tap(KeyCode key, EventFlags flags)
{
    Platform &layer = platform();
    // Both reads, in this order, before deciding: the log line reports each on its own.
    const bool trusted = layer.isTrusted();
    const bool preflight = layer.preflightPost();
    QString reads = Diag::permissionFlags(trusted, preflight);
    reads.append(QLatin1StringView("  key=")).append(keyName(key) ? QString::fromLatin1(keyName(key)) : QString::number(key));

    if (trusted || preflight) {
        if (const std::unique_ptr<EventSource> source = layer.createEventSource(trusted, preflight)) {
            std::optional<KeyEvent> down = source->keyboardEvent(key, true);
            std::optional<KeyEvent> up = source->keyboardEvent(key, false);
            // Replaced even when empty: a posted event carries exactly the caller's flags,
            // whatever state the source started it with.
            if (down)
                down->flags = flags;
            if (up)
                up->flags = flags;
            if (down)
                source->post(*down);
            if (up)
                source->post(*up);
            diag(QStringLiteral("tap 发出  ") + reads);
            return true;
        }
    }
    diag(QStringLiteral("tap 拒绝  ") + reads);
    return false;
}

} // namespace KeyInjector
