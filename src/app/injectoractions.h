#pragma once

#include "panel/systemactions.h"

namespace Diag {
class Log;
}
namespace KeyInjector {
class Injector;
}

// The panel's and the launch check's system actions on the real desktop: the injector's reads
// and test press, the desktop's notifications and shortcuts, start at login, the log and the
// application's own quit.
class InjectorActions final : public SystemActions
{
public:
    // Neither is owned; both outlive the actions.
    InjectorActions(KeyInjector::Injector &injector, Diag::Log &log);

    bool isTrusted() override;
    bool preflightPost() override;
    TestPress testKeyPress() override;
    bool uinputRuleInstalled() override;
    void promptForTrust() override;
    void requestPostAccess() override;
    void openAccessibilitySettings() override;
    void revealInFinder() override;
    QString bundlePath() override;
    bool startsAtLogin() override;
    QString setStartAtLogin(bool on) override;
    void diag(const QString &message) override;
    void quit() override;

private:
    KeyInjector::Injector &m_injector;
    Diag::Log &m_log;
};
