#pragma once

#include "injector/keys.h"

#include <array>

#include <X11/keysym.h>
#include <linux/input-event-codes.h>

// What each route calls the program's keys: an evdev code for the virtual keyboard, a keysym
// for XTEST. One table, so the two routes press the same keys.
namespace KeyInjector {

struct KeyRoute {
    KeyCode key;
    unsigned int evdevCode;
    unsigned long keysym;
};

inline constexpr std::array<KeyRoute, 8> keyRoutes{{
    {rightArrow, KEY_RIGHT, XK_Right},
    {leftArrow, KEY_LEFT, XK_Left},
    {escape, KEY_ESC, XK_Escape},
    {letterB, KEY_B, XK_b},
    {letterW, KEY_W, XK_w},
    {home, KEY_HOME, XK_Home},
    {end, KEY_END, XK_End},
    {f5, KEY_F5, XK_F5},
}};

struct ModifierRoute {
    EventFlags flag;
    unsigned int evdevCode;
    unsigned long keysym;
};

inline constexpr std::array<ModifierRoute, 4> modifierRoutes{{
    {flagShift, KEY_LEFTSHIFT, XK_Shift_L},
    {flagControl, KEY_LEFTCTRL, XK_Control_L},
    {flagAlternate, KEY_LEFTALT, XK_Alt_L},
    {flagCommand, KEY_LEFTMETA, XK_Super_L},
}};

// A letter goes to whichever key types it in the layout in use; its evdevCode above is only
// where a US keyboard has it.
constexpr bool isLetter(const KeyRoute &route)
{
    return route.keysym >= XK_a && route.keysym <= XK_z;
}

// Null for a key the program never presses.
constexpr const KeyRoute *routeFor(KeyCode key)
{
    for (const KeyRoute &route : keyRoutes) {
        if (route.key == key)
            return &route;
    }
    return nullptr;
}

} // namespace KeyInjector
