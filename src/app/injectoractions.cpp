/*
 * Connects the SystemActions interface to the key injector, the desktop helpers, autostart and the
 * log. Most methods pass the call straight on, and the class keeps no state beyond its two
 * references. testKeyPress() and requestPostAccess() also decide something from the injector's
 * answers.
 */
#include "app/injectoractions.h"

#include "desktop/autostart.h"
#include "desktop/shortcuts.h"
#include "diag/diag.h"
#include "injector/keyinjector.h"

#include <QCoreApplication>

InjectorActions::InjectorActions(KeyInjector::Injector &injector, Diag::Log &log) : m_injector(injector), m_log(log) {}

bool InjectorActions::isTrusted()
{
    return m_injector.isTrusted();
}

bool InjectorActions::preflightPost()
{
    return m_injector.preflightPost();
}

SystemActions::TestPress InjectorActions::testKeyPress()
{
    // Sends a real right arrow key. The route is read only after a successful tap, because it
    // describes that tap: XTEST reaches X11 programs only, while another route counts as reaching
    // all programs.
    if (!m_injector.tap(KeyInjector::rightArrow, 0))
        return TestPress::refused;
    return m_injector.lastRoute() == KeyInjector::Route::xtest ? TestPress::x11Only : TestPress::allPrograms;
}

bool InjectorActions::uinputRuleInstalled()
{
    return Desktop::uinputRuleInstalled();
}

void InjectorActions::promptForTrust()
{
    // Passes on whether the rule is installed.
    Desktop::promptForTrust(Desktop::uinputRuleInstalled());
}

void InjectorActions::requestPostAccess()
{
    // With a display to send keys through there is nothing to ask for.
    if (m_injector.preflightPost())
        return;
    Desktop::requestPostAccess();
}

void InjectorActions::openAccessibilitySettings()
{
    Desktop::openAccessibilitySettings();
}

void InjectorActions::revealInFinder()
{
    Desktop::revealInFinder();
}

QString InjectorActions::bundlePath()
{
    return Desktop::bundlePath();
}

bool InjectorActions::startsAtLogin()
{
    return Autostart::isEnabled();
}

QString InjectorActions::setStartAtLogin(bool on)
{
    return Autostart::setEnabled(on, Desktop::bundlePath());
}

void InjectorActions::diag(const QString &message)
{
    m_log.write(message);
}

void InjectorActions::quit()
{
    QCoreApplication::quit();
}
