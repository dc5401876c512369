#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The panel's type scale and colours. Sizes are logical pixels.
namespace PanelStyle {

inline const QColor amber{0xFF, 0xB0, 0x20};
inline const QColor green{0x30, 0xB8, 0x4E};
// Nothing can reach the computer: set-up is missing, not just waiting.
inline const QColor red{0xE5, 0x48, 0x4D};
inline const QColor grey{0x9A, 0x9A, 0x9A};

enum class Level { primary, secondary, tertiary };

// The application font at a fractional pixel size; mono picks the fixed-width face.
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal, bool mono = false);
QFont fontOf(const QFont &base, qreal pixelSize, QFont::Weight weight, bool mono);

// Sets the widget's font and text colour; children inherit both unless they set their own.
void apply(QWidget *widget, qreal pixelSize, QFont::Weight weight, Level level, bool mono = false);
void setLevel(QWidget *widget, Level level);
QColor levelColor(const QColor &text, Level level);

// The font's size in logical pixels, whichever way it was set.
qreal pixelSize(const QFont &font);

} // namespace PanelStyle
