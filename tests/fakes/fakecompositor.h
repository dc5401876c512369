#pragma once

#include <QByteArray>

#include <memory>

// A Wayland compositor reduced to what a client learns the keyboard layout from: one seat,
// whose keyboard sends the keymap it is given, now and whenever it changes. It serves its
// socket from a thread of its own, so a client on the test's thread can make blocking calls.
class FakeCompositor
{
public:
    // What the keyboard sends as its keymap.
    struct Keymap {
        enum Kind { text, noKeymap, shortFile } kind = text;
        QByteArray content; // for text: the keymap as xkbcommon writes it, or anything else
    };

    FakeCompositor();
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor &) = delete;
    FakeCompositor &operator=(const FakeCompositor &) = delete;

    // Listens in $XDG_RUNTIME_DIR; false when it cannot.
    bool start();
    // For WAYLAND_DISPLAY.
    QByteArray socketName() const;

    // Sent to every bound keyboard, and to those bound later.
    void setKeymap(const Keymap &keymap);
    // The seat gains or loses its keyboard.
    void setHasKeyboard(bool hasKeyboard);
    // Clients that have connected so far, over the compositor's life.
    int connections() const;
    // Waits until the compositor has handled every change asked of it so far.
    bool settle();

    struct State;

private:
    std::unique_ptr<State> m_state;
};
