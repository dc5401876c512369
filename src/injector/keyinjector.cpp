#include "injector/keyinjector.h"

#include "diag/diag.h"
#include "injector/injectorplatform.h"

namespace KeyInjector {

Injector::Injector(Platform &platform, Diag::Log &log) : m_platform(platform), m_log(log) {}

void Injector::prepareKeyboard()
{
    m_platform.prepareKeyboard();
}

bool Injector::isTrusted()
{
    return m_platform.isTrusted();
}

bool Injector::preflightPost()
{
    return m_platform.preflightPost();
}

bool Injector::perform(RemoteCommand command)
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

bool Injector::perform(RemoteExtra extra)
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

bool Injector::movePointer(int dx, int dy, bool logged)
{
    const bool trusted = m_platform.isTrusted();
    const bool preflight = m_platform.preflightPost();
    bool moved = false;
    if (trusted || preflight) {
        if (const std::unique_ptr<PointerSource> source = m_platform.createPointerSource(trusted, preflight)) {
            source->move(dx, dy);
            moved = true;
        }
    }
    if (logged)
        m_log.write((moved ? QStringLiteral("pointer 发出  ") : QStringLiteral("pointer 拒绝  "))
                    + Diag::permissionFlags(trusted, preflight));
    return moved;
}

bool Injector::tap(KeyCode key, EventFlags flags)
{
    // Both reads, in this order, before deciding: the log line reports each on its own.
    m_lastRoute.reset();
    const bool trusted = m_platform.isTrusted();
    const bool preflight = m_platform.preflightPost();
    QString reads = Diag::permissionFlags(trusted, preflight);
    reads.append(QLatin1StringView("  key="))
        .append(keyName(key) ? QString::fromLatin1(keyName(key)) : QString::number(key));

    if (trusted || preflight) {
        if (const std::unique_ptr<EventSource> source = m_platform.createEventSource(trusted, preflight)) {
            std::optional<KeyEvent> down = source->keyboardEvent(key, true);
            std::optional<KeyEvent> up = source->keyboardEvent(key, false);
            // No key to press at all, as for a letter the layout in use has none for: a wrong
            // key would be worse than none.
            if (!down && !up) {
                const QString why = source->refusal();
                m_log.write(QStringLiteral("tap 拒绝  ") + reads
                            + (why.isEmpty() ? QString() : QStringLiteral("  ") + why));
                return false;
            }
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
            m_lastRoute = source->route();
            m_log.write(QStringLiteral("tap 发出  ") + reads);
            return true;
        }
    }
    m_log.write(QStringLiteral("tap 拒绝  ") + reads);
    return false;
}

} // namespace KeyInjector
