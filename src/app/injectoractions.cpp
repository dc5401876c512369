#include "app/injectoractions.h"

#include "desktop/autostart.h"
#include "desktop/shortcuts.h"
#include "diag/diag.h"
#include "injector/keyinjector.h"

#include <QCoreApplication>

bool InjectorActions::isTrusted()
{
    return KeyInjector::isTrusted();
}

bool InjectorActions::preflightPost()
{
    return KeyInjector::preflightPost();
}

bool InjectorActions::testKeyPress()
{
    return KeyInjector::tap(KeyInjector::rightArrow, 0);
}

void InjectorActions::promptForTrust()
{
    Desktop::promptForTrust();
}

void InjectorActions::requestPostAccess()
{
    // With a display to send keys through there is nothing to ask for.
    if (KeyInjector::preflightPost())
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
    KeyInjector::diag(message);
}

void InjectorActions::quit()
{
    QCoreApplication::quit();
}
