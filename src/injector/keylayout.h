#pragma once

#include "injector/keys.h"

#include <QString>

#include <optional>

struct xkb_keymap;

namespace KeyInjector {

// The key that types a letter in a layout, as an evdev code; without one, why not.
struct LetterKey {
    std::optional<unsigned int> evdevCode;
    QString refusal;
};

// Where a letter sits in the keyboard layout in use. A letter is not where its key's Linux name
// says: AZERTY types w on KEY_Z, Dvorak types b on KEY_N. One source per place a layout is kept
// (the X server, the Wayland compositor, the session's settings); tests hand in their own.
class KeyLayout
{
public:
    virtual ~KeyLayout() = default;
    // letter: the keysym of a lower-case letter (XK_b). The layout is read as it is now, so a
    // layout switched since the last press is followed.
    virtual LetterKey letterKey(unsigned long letter) = 0;
};

// The key of a compiled keymap whose base level in group types the letter; where names the
// keymap's origin in the refusal.
LetterKey letterKeyIn(xkb_keymap *keymap, unsigned int group, unsigned long letter, const QString &where);

// The refusal for a letter no key of the layout from where types.
QString noKeyFor(unsigned long letter, const QString &where);

// The evdev code one press sends: a layout-free key its fixed code, a letter the key that types
// it in the layout. Looked up once per press, so key-down and key-up are the same key.
class PressCode
{
public:
    explicit PressCode(KeyLayout &layout) : m_layout(layout) {}
    // Empty for a key the program never presses or a letter without a key; refusal() says why.
    std::optional<unsigned int> code(KeyCode key);
    const QString &refusal() const { return m_refusal; }
    // The Linux name of the key a letter goes to (KEY_Z); empty for any other key.
    QString letterKeyName(KeyCode key);

private:
    KeyLayout &m_layout;
    std::optional<KeyCode> m_key;
    std::optional<unsigned int> m_code;
    QString m_refusal;
};

} // namespace KeyInjector
