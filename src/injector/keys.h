#pragma once

#include <cstdint>

// The keys the program presses and the modifiers it can hold, in its own codes.
namespace KeyInjector {

// Key codes are the program's own (the codes it speaks and logs): 124 Right, 123 Left, 53 Escape,
// and for the presenter extras 11 B, 13 W, 115 Home, 119 End, 96 F5.
using KeyCode = std::uint16_t;
using EventFlags = std::uint64_t;

inline constexpr KeyCode rightArrow = 124;
inline constexpr KeyCode leftArrow = 123;
inline constexpr KeyCode escape = 53;
inline constexpr KeyCode letterB = 11;
inline constexpr KeyCode letterW = 13;
inline constexpr KeyCode home = 115;
inline constexpr KeyCode end = 119;
inline constexpr KeyCode f5 = 96;

// The key as Linux names it (the input event code's name, KEY_RIGHT), for the log; a key
// without a name here is logged by its number.
inline const char *keyName(KeyCode key)
{
    switch (key) {
    case rightArrow:
        return "KEY_RIGHT";
    case leftArrow:
        return "KEY_LEFT";
    case escape:
        return "KEY_ESC";
    default:
        return nullptr;
    }
}

// Modifier bits of the program's flag set that the system layer can press.
inline constexpr EventFlags flagShift = 0x20000;
inline constexpr EventFlags flagControl = 0x40000;
inline constexpr EventFlags flagAlternate = 0x80000;
inline constexpr EventFlags flagCommand = 0x100000;

} // namespace KeyInjector
