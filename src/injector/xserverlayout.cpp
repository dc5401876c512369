#include "injector/xserverlayout.h"

#include "injector/xtestconnection.h"

#include <algorithm>

#include <X11/XKBlib.h>

namespace KeyInjector {

namespace {

const QString where = QStringLiteral("X 服务器的键盘布局");

// X numbers a key eight above its evdev code.
constexpr int evdevOffset = 8;

} // namespace

LetterKey XServerLayout::letterKey(unsigned long letter)
{
    if (!m_connection.usable())
        return {std::nullopt, QStringLiteral("连不上 X 服务器，读不到它的键盘布局")};
    Display *display = m_connection.display();
    XkbStateRec state{};
    XkbDescPtr keymap = nullptr;
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
        keymap = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!keymap)
        return {std::nullopt, QStringLiteral("读不到 X 服务器的键盘布局（XKB 没有回答）")};

    LetterKey found{std::nullopt, noKeyFor(letter, where)};
    for (int key = std::max<int>(keymap->min_key_code, evdevOffset); key <= keymap->max_key_code; ++key) {
        const int groups = XkbKeyNumGroups(keymap, key);
        if (groups == 0)
            continue;
        // A key with fewer groups than the active one wraps round, as XKB's default does.
        if (XkbKeySymEntry(keymap, key, 0, state.group % groups) == letter) {
            found = {unsigned(key - evdevOffset), {}};
            break;
        }
    }
    XkbFreeKeyboard(keymap, 0, True);
    return found;
}

} // namespace KeyInjector
