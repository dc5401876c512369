#pragma once

#include "panel/systemactions.h"

#include <QStringList>

// Permission reads answered from fields; every request, shortcut, tap and log line recorded.
struct FakeSystem {
    bool trusted = false;
    bool preflight = false;
    bool tapPosts = true;
    QString path = QStringLiteral("/usr/bin/flipmote");
    QStringList calls;

    SystemActions actions()
    {
        SystemActions a;
        a.isTrusted = [this] { return trusted; };
        a.preflightPost = [this] { return preflight; };
        a.tap = [this](KeyInjector::KeyCode key, KeyInjector::EventFlags flags) {
            calls << QStringLiteral("tap:%1:%2").arg(key).arg(flags);
            return tapPosts;
        };
        a.promptForTrust = [this] { calls << QStringLiteral("promptForTrust"); };
        a.requestPostAccess = [this] { calls << QStringLiteral("requestPostAccess"); };
        a.openAccessibilitySettings = [this] { calls << QStringLiteral("openAccessibilitySettings"); };
        a.revealInFinder = [this] { calls << QStringLiteral("revealInFinder"); };
        a.bundlePath = [this] { return path; };
        a.diag = [this](const QString &line) { calls << QStringLiteral("diag:") + line; };
        a.quit = [this] { calls << QStringLiteral("quit"); };
        return a;
    }

    QStringList take()
    {
        QStringList out = calls;
        calls.clear();
        return out;
    }
};
