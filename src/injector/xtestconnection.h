#pragma once

#include "injector/injectorplatform.h"
#include "injector/keyroutes.h"

#include <QString>

#include <array>
#include <memory>
#include <utility>

#include <X11/Xlib.h>

namespace KeyInjector {

class KeyLayout;

// The XTEST route: one connection to $DISPLAY, kept for the life of the process while the
// server is there, with the keycodes of the program's keys learnt from its keymap.
class XTestConnection
{
public:
    XTestConnection() = default;
    ~XTestConnection() { drop(); }
    XTestConnection(const XTestConnection &) = delete;
    XTestConnection &operator=(const XTestConnection &) = delete;

    // Reachable with XTEST, reusing the kept connection while the server is there.
    bool usable();

    Display *display() const { return m_display; }

    // Looked up once per keymap: a lookup walks the whole map, and every press needs two.
    ::KeyCode keycode(KeySym keysym) const;

    // Null without a connection. The presses made through it leave in one write when it is
    // dropped; letters go where letters (the server's own layout) has them.
    std::unique_ptr<EventSource> createEventSource(KeyLayout &letters);
    // Null without a connection. Relative motion of the core pointer, sent when dropped.
    std::unique_ptr<PointerSource> createPointerSource();

    // The class part of WM_CLASS of the window the window manager calls active; empty without a
    // connection, an active window or a class.
    QString activeWindowClass();

private:
    void connect();
    void learnKeycodes();
    void readPending();
    void drop();

    Display *m_display = nullptr;
    std::array<std::pair<KeySym, ::KeyCode>, keyRoutes.size() + modifierRoutes.size()> m_keycodes{};
};

} // namespace KeyInjector
