#pragma once

#include "injector/keys.h"
#include "panel/systemactions.h"

#include <QStringList>

// Permission reads answered from fields; every request, shortcut, tap and log line recorded.
struct FakeSystem final : SystemActions {
    bool trusted = false;
    bool preflight = false;
    bool ruleInstalled = false;
    TestPress testPress = TestPress::allPrograms;
    QString path = QStringLiteral("/usr/bin/flipmote");
    bool atLogin = false;
    QString atLoginError;
    QStringList calls;

    // The seam as the panel and the launch check take it.
    SystemActions &actions() { return *this; }

    bool isTrusted() override { return trusted; }
    bool preflightPost() override { return preflight; }
    // Recorded as the press the program makes for it, in the program's key codes.
    TestPress testKeyPress() override
    {
        calls << QStringLiteral("tap:%1:%2").arg(KeyInjector::rightArrow).arg(KeyInjector::EventFlags{0});
        return testPress;
    }
    bool uinputRuleInstalled() override { return ruleInstalled; }
    void promptForTrust() override { calls << QStringLiteral("promptForTrust"); }
    void requestPostAccess() override { calls << QStringLiteral("requestPostAccess"); }
    void openAccessibilitySettings() override { calls << QStringLiteral("openAccessibilitySettings"); }
    void revealInFinder() override { calls << QStringLiteral("revealInFinder"); }
    QString bundlePath() override { return path; }
    bool startsAtLogin() override { return atLogin; }
    QString setStartAtLogin(bool on) override
    {
        calls << QStringLiteral("setStartAtLogin:%1").arg(on);
        if (atLoginError.isEmpty())
            atLogin = on;
        return atLoginError;
    }
    void diag(const QString &line) override { calls << QStringLiteral("diag:") + line; }
    void quit() override { calls << QStringLiteral("quit"); }

    QStringList take()
    {
        QStringList out = calls;
        calls.clear();
        return out;
    }
};
