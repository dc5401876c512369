#pragma once

#include "injector/keylayout.h"

namespace KeyInjector {

class XTestConnection;

// The layout the X server applies: its XKB keymap and the group now active, read afresh at
// every letter, so a setxkbmap or a group switch since the last press is followed. It serves
// both routes on X11: XTEST presses the X keycode, uinput the evdev code below it.
class XServerLayout final : public KeyLayout
{
public:
    // Not owned; outlives the layout.
    explicit XServerLayout(XTestConnection &connection) : m_connection(connection) {}

    LetterKey letterKey(unsigned long letter) override;

private:
    XTestConnection &m_connection;
};

} // namespace KeyInjector
