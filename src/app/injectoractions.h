#pragma once

#include "panel/systemactions.h"

// The panel's and the launch check's system actions on the real desktop: KeyInjector's reads,
// test press and log, the desktop's notifications and shortcuts, start at login, and the
// application's own quit.
class InjectorActions final : public SystemActions
{
public:
    bool isTrusted() override;
    bool preflightPost() override;
    bool testKeyPress() override;
    void promptForTrust() override;
    void requestPostAccess() override;
    void openAccessibilitySettings() override;
    void revealInFinder() override;
    QString bundlePath() override;
    bool startsAtLogin() override;
    QString setStartAtLogin(bool on) override;
    void diag(const QString &message) override;
    void quit() override;
};
