#pragma once

#include "link/remotelink.h"

#include <QString>

#include <cstdint>

// Stateless operations that turn commands into key presses and read and request the input
// permissions. The diagnostic log under the same name lives in diag/diag.h.
namespace KeyInjector {

// Key codes are the program's own (the codes it speaks and logs): 124 Right, 123 Left, 53 Escape.
using KeyCode = std::uint16_t;
using EventFlags = std::uint64_t;

inline constexpr KeyCode rightArrow = 124;
inline constexpr KeyCode leftArrow = 123;
inline constexpr KeyCode escape = 53;

// One key press for an accepted command; ping posts nothing and returns true.
bool perform(RemoteCommand command);
// Posts key-down then key-up when either permission read passes; logs one line either way.
bool tap(KeyCode key, EventFlags flags = 0);

// Permission reads, made afresh on every call.
bool isTrusted();      // /dev/uinput can be opened for writing
bool preflightPost();  // an X11 display with XTEST is reachable

// Requests and shortcuts: each returns at once and reports nothing.
void promptForTrust();
void requestPostAccess();
void openAccessibilitySettings();
void revealInFinder();
QString bundlePath();

} // namespace KeyInjector
