#pragma once

#include <QString>

// The permission reads, requests and shortcuts the panel and the launch check use. The program
// implements them with KeyInjector; tests with a recording double, so the panel never needs the
// injector.
class SystemActions
{
public:
    // Where the test press went: nowhere, to every program (uinput), or to X11 programs only
    // (XTEST).
    enum class TestPress { refused, allPrograms, x11Only };

    virtual ~SystemActions() = default;
    virtual bool isTrusted() = 0;
    virtual bool preflightPost() = 0;
    // The panel's test press: Right arrow, no modifiers, as a "next" command would press it.
    virtual TestPress testKeyPress() = 0;
    // Whether the rule that grants /dev/uinput is installed (by the package or by hand): the
    // permission then only waits for the next login.
    virtual bool uinputRuleInstalled() = 0;
    virtual void promptForTrust() = 0;
    virtual void requestPostAccess() = 0;
    virtual void openAccessibilitySettings() = 0;
    virtual void revealInFinder() = 0;
    virtual QString bundlePath() = 0;
    // Start at login: whether it is on, and switching it; the switch returns what went wrong,
    // empty on success.
    virtual bool startsAtLogin() = 0;
    virtual QString setStartAtLogin(bool on) = 0;
    virtual void diag(const QString &message) = 0;
    virtual void quit() = 0;
};
