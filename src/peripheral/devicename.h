#pragma once

#include <QString>

// Names that centrals give themselves come from the radio: anyone in range picks them.
namespace DeviceName {

// The most of a name that is kept, in characters: a Bluetooth name has at most 248 bytes.
inline constexpr int maxLength = 248;

// The most of a name the screen shows, in characters; longer names end in "…".
inline constexpr int shownLength = 32;

// The name as one plain line: no control characters, no line breaks, no direction overrides
// (which could make "evil" read as "live"), white space collapsed, cut to shownLength. Shown
// only as plain text, never as markup.
QString shown(const QString &name);

} // namespace DeviceName
