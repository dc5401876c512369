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

// Modifier bits of the program's flag set that the system layer can press.
inline constexpr EventFlags flagShift = 0x20000;
inline constexpr EventFlags flagControl = 0x40000;
inline constexpr EventFlags flagAlternate = 0x80000;
inline constexpr EventFlags flagCommand = 0x100000;

// The names the log gives keys and modifiers: Linux's own (the input event code's name,
// KEY_HOME), whatever the program's code for them. Null for one the program never presses.
inline const char *keyName(KeyCode key)
{
    switch (key) {
    case rightArrow:
        return "KEY_RIGHT";
    case leftArrow:
        return "KEY_LEFT";
    case escape:
        return "KEY_ESC";
    case letterB:
        return "KEY_B";
    case letterW:
        return "KEY_W";
    case home:
        return "KEY_HOME";
    case end:
        return "KEY_END";
    case f5:
        return "KEY_F5";
    default:
        return nullptr;
    }
}

// The modifier of one flag bit, as the routes press it (the left-hand key).
inline const char *modifierName(EventFlags flag)
{
    switch (flag) {
    case flagShift:
        return "KEY_LEFTSHIFT";
    case flagControl:
        return "KEY_LEFTCTRL";
    case flagAlternate:
        return "KEY_LEFTALT";
    case flagCommand:
        return "KEY_LEFTMETA";
    default:
        return nullptr;
    }
}

} // namespace KeyInjector
