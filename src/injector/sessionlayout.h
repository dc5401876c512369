#pragma once

#include "injector/keylayout.h"

#include <QString>

#include <memory>

struct xkb_context;

namespace KeyInjector {

// The layout the session is set up with, for when no running server can be asked: the
// XKB_DEFAULT_* names in the environment, else the keyboard settings file. The keymap is
// compiled again only when the names change.
class SessionLayout final : public KeyLayout
{
public:
    // keyboardFile: shell assignments XKBMODEL, XKBLAYOUT, XKBVARIANT, XKBOPTIONS, as Debian
    // keeps them in /etc/default/keyboard.
    explicit SessionLayout(QString keyboardFile = QStringLiteral("/etc/default/keyboard"));
    ~SessionLayout() override;
    SessionLayout(const SessionLayout &) = delete;
    SessionLayout &operator=(const SessionLayout &) = delete;

    LetterKey letterKey(unsigned long letter) override;

private:
    struct Compiled;

    QString m_keyboardFile;
    xkb_context *m_context = nullptr;
    std::unique_ptr<Compiled> m_compiled;
};

} // namespace KeyInjector
