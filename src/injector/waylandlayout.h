#pragma once

#include "injector/keylayout.h"

#include <memory>

namespace KeyInjector {

// The layout a Wayland compositor applies to every keyboard's raw codes, the virtual one's
// too: a small client of its own binds the seat's keyboard and keeps the keymap it is sent,
// and the new one sent when the layout changes. Where no compositor can be asked (none
// running, a seat without a keyboard, a keymap the compositor does not share) the fallback
// answers; a keymap that was sent but cannot be read refuses letters instead.
class WaylandLayout final : public KeyLayout
{
public:
    // The fallback is not owned and outlives the layout.
    explicit WaylandLayout(KeyLayout &fallback);
    ~WaylandLayout() override;
    WaylandLayout(const WaylandLayout &) = delete;
    WaylandLayout &operator=(const WaylandLayout &) = delete;

    // Connects to $WAYLAND_DISPLAY at the first letter and again after the compositor went away.
    LetterKey letterKey(unsigned long letter) override;

    struct Client;

private:
    KeyLayout &m_fallback;
    std::unique_ptr<Client> m_client;
};

} // namespace KeyInjector
