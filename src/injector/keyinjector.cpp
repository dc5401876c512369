#include "injector/keyinjector.h"

#include "diag/diag.h"
#include "injector/injectorplatform.h"

#include <QCoreApplication>

namespace KeyInjector {

namespace {

// Window classes of web browsers, lower case: in a browser F5 reloads the page (Shift+F5
// bypassing the cache) instead of starting a slideshow.
constexpr const char *browserClasses[] = {
    "firefox",          "firefox-esr",        "navigator",     "librewolf",      "waterfox",       "chromium",
    "chromium-browser", "google-chrome",      "brave-browser", "microsoft-edge", "vivaldi-stable", "opera",
    "epiphany",         "org.gnome.epiphany", "falkon",        "konqueror",      "qutebrowser",    "midori",
    "tor browser",
};

bool isWebBrowser(const QString &windowClass)
{
    if (windowClass.isEmpty())
        return false;
    const QString lower = windowClass.toLower();
    for (const char *browser : browserClasses) {
        if (lower == QLatin1StringView(browser))
            return true;
    }
    return false;
}

// The press as the log names it: modifiers first, joined by "+".
QString pressName(KeyCode key, EventFlags flags)
{
    QString name;
    for (const EventFlags flag : {flagControl, flagAlternate, flagShift, flagCommand}) {
        if (flags & flag)
            name.append(QLatin1StringView(modifierName(flag))).append(QLatin1Char('+'));
    }
    return name.append(keyName(key) ? QString::fromLatin1(keyName(key)) : QString::number(key));
}

} // namespace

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
        return startKey(0);
    case RemoteExtra::startFromCurrent:
        return startKey(flagShift);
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

bool Injector::startKey(EventFlags flags)
{
    // A web-based deck in a browser would reload and leave its show mid-talk.
    const QString front = m_platform.frontWindowClass();
    if (isWebBrowser(front))
        return refuse(QStringLiteral("key=") + pressName(f5, flags), QStringLiteral("前台是浏览器 ") + front,
                      QCoreApplication::translate("KeyInjector", "前台是网页浏览器（%1），F5 会刷新网页").arg(front));
    return tap(f5, flags);
}

bool Injector::refuse(const QString &subject, const QString &logReason, const QString &shownReason)
{
    m_log.write(QStringLiteral("tap 拒绝  ") + subject + QStringLiteral("  原因=") + logReason);
    m_lastRefusal = shownReason;
    return false;
}

bool Injector::tap(KeyCode key, EventFlags flags)
{
    // Both reads, in this order, before deciding: the log line reports each on its own.
    m_lastRoute.reset();
    const bool trusted = m_platform.isTrusted();
    const bool preflight = m_platform.preflightPost();
    const QString subject =
        Diag::permissionFlags(trusted, preflight) + QStringLiteral("  key=") + pressName(key, flags);

    if (!trusted && !preflight)
        return refuse(subject, QStringLiteral("没有输入权限"),
                      QCoreApplication::translate("KeyInjector", "没有发送按键的权限"));
    const std::unique_ptr<EventSource> source = m_platform.createEventSource(trusted, preflight);
    if (!source)
        return refuse(subject, QStringLiteral("没有可用的发送途径"),
                      QCoreApplication::translate("KeyInjector", "按键无处可发"));
    std::optional<KeyEvent> down = source->keyboardEvent(key, true);
    std::optional<KeyEvent> up = source->keyboardEvent(key, false);
    // Half a press would leave the key held down; no key at all, as for a letter the layout in
    // use has none for, is refused: a wrong key would be worse than none.
    if (!down || !up) {
        const QString why = source->refusal();
        return refuse(subject, why.isEmpty() ? QStringLiteral("键盘布局里没有这个键") : why,
                      QCoreApplication::translate("KeyInjector", "键盘布局里没有这个键"));
    }
    // A posted event carries exactly the caller's flags, whatever state the source started it with.
    down->flags = flags;
    up->flags = flags;
    source->post(*down);
    source->post(*up);
    m_lastRoute = source->route();
    const QString placed = source->letterKeyName(key);
    m_log.write(QStringLiteral("tap 发出  ") + subject
                + (placed.isEmpty() ? QString() : QStringLiteral("  键位=") + placed));
    m_lastRefusal.clear();
    return true;
}

} // namespace KeyInjector
