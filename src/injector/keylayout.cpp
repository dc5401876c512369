/*
 * Finds the evdev code to send for a key. PressCode looks the key up in the route table, takes a
 * layout-free key's code from there and asks its KeyLayout for a letter, keeping the answer for
 * repeated calls. letterKeyIn is the search over a compiled keymap that such a layout can use.
 */
#include "injector/keylayout.h"

#include "injector/keyroutes.h"

#include <algorithm>

#include <libevdev/libevdev.h>
#include <xkbcommon/xkbcommon.h>

namespace KeyInjector {

namespace {

// X and xkbcommon number a key eight above its evdev code.
constexpr xkb_keycode_t evdevOffset = 8;

QString letterName(unsigned long letter)
{
    char name[64] = {};
    xkb_keysym_get_name(xkb_keysym_t(letter), name, sizeof name);
    return QString::fromLatin1(name);
}

} // namespace

QString noKeyFor(unsigned long letter, const QString &where)
{
    return QStringLiteral("%1里没有键打出 %2").arg(where, letterName(letter));
}

LetterKey letterKeyIn(xkb_keymap *keymap, unsigned int group, unsigned long letter, const QString &where)
{
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    // Starting no lower than 8 keeps the unsigned subtraction below from wrapping; keycode 52
    // gives evdev 44, KEY_Z. The lowest matching keycode wins.
    for (xkb_keycode_t key = std::max(xkb_keymap_min_keycode(keymap), evdevOffset); key <= last; ++key) {
        const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, key);
        if (groups == 0)
            continue;
        // A key with fewer groups than the active one wraps round, as XKB's default does.
        const xkb_keysym_t *syms = nullptr;
        // Level 0 is the key without modifiers. With two groups on the key, active group 2 reads
        // group 0.
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, group % groups, 0, &syms);
        if (count == 1 && syms[0] == letter)
            return {key - evdevOffset, {}};
    }
    return {std::nullopt, noKeyFor(letter, where)};
}

std::optional<unsigned int> PressCode::code(KeyCode key)
{
    // A refused key is remembered too, as an empty code with its refusal kept. Asking for another
    // key replaces both.
    if (m_key == key)
        return m_code;
    m_key = key;
    m_code.reset();
    m_refusal.clear();
    const KeyRoute *route = routeFor(key);
    if (!route) {
        m_refusal = QStringLiteral("这个键不在发送范围内");
        return m_code;
    }
    if (!isLetter(*route)) {
        m_code = route->evdevCode;
        return m_code;
    }
    LetterKey found = m_layout.letterKey(route->keysym);
    m_code = found.evdevCode;
    m_refusal = std::move(found.refusal);
    return m_code;
}

QString PressCode::letterKeyName(KeyCode key)
{
    const KeyRoute *route = routeFor(key);
    if (!route || !isLetter(*route))
        return {};
    // Goes through the remembered answer, so the name matches the code sent when the same key was
    // asked for last.
    const std::optional<unsigned int> sent = code(key);
    if (!sent)
        return {};
    const char *name = libevdev_event_code_get_name(EV_KEY, *sent);
    return name ? QString::fromLatin1(name) : QString::number(*sent);
}

} // namespace KeyInjector
