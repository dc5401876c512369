#pragma once

#include "injector/keyinjector.h"

#include <QString>

#include <functional>

// The permission reads, requests and shortcuts the panel and the launch check use. The program
// binds them to KeyInjector; tests bind recording fakes, so the panel never needs the injector.
struct SystemActions {
    std::function<bool()> isTrusted;
    std::function<bool()> preflightPost;
    std::function<bool(KeyInjector::KeyCode, KeyInjector::EventFlags)> tap;
    std::function<void()> promptForTrust;
    std::function<void()> requestPostAccess;
    std::function<void()> openAccessibilitySettings;
    std::function<void()> revealInFinder;
    std::function<QString()> bundlePath;
    std::function<void(const QString &)> diag;
    std::function<void()> quit;
};
