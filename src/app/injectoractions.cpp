#include "app/injectoractions.h"

#include "app/autostart.h"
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
    KeyInjector::promptForTrust();
}

void InjectorActions::requestPostAccess()
{
    KeyInjector::requestPostAccess();
}

void InjectorActions::openAccessibilitySettings()
{
    KeyInjector::openAccessibilitySettings();
}

void InjectorActions::revealInFinder()
{
    KeyInjector::revealInFinder();
}

QString InjectorActions::bundlePath()
{
    return KeyInjector::bundlePath();
}

bool InjectorActions::startsAtLogin()
{
    return Autostart::isEnabled();
}

QString InjectorActions::setStartAtLogin(bool on)
{
    return Autostart::setEnabled(on, KeyInjector::bundlePath());
}

void InjectorActions::diag(const QString &message)
{
    KeyInjector::diag(message);
}

void InjectorActions::quit()
{
    QCoreApplication::quit();
}
