/*
 * Turns logical pixel sizes and emphasis levels into fonts and palette colours. Sizes are stored
 * as points through the primary screen's DPI, and pixelSize() undoes the same sum, so both
 * directions rely on logicalDpi().
 */
#include "panel/panelstyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

namespace PanelStyle {

namespace {

// Falls back to 96 when there is no screen; there 10.5 px becomes 10.5 * 72 / 96 = 7.875 pt.
qreal logicalDpi()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96.0;
}

} // namespace

QFont fontOf(const QFont &base, qreal pixelSize, QFont::Weight weight, bool mono)
{
    QFont f = base;
    if (mono) {
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
        f.setStyleHint(QFont::Monospace);
        f.setFixedPitch(true);
    }
    // QFont::setPixelSize takes whole pixels only; 10.5 and 11.5 need the point form.
    f.setPointSizeF(pixelSize * 72.0 / logicalDpi());
    f.setWeight(weight);
    return f;
}

QFont font(qreal pixelSize, QFont::Weight weight, bool mono)
{
    return fontOf(QApplication::font(), pixelSize, weight, mono);
}

qreal pixelSize(const QFont &f)
{
    // QFont reports -1 here when its size was set in points, as fontOf() does.
    if (f.pixelSize() > 0)
        return f.pixelSize();
    return f.pointSizeF() * logicalDpi() / 72.0;
}

QColor levelColor(const QColor &text, Level level)
{
    QColor c = text;
    switch (level) {
    case Level::primary:
        break;
    case Level::secondary:
        c.setAlphaF(0.62f);
        break;
    case Level::tertiary:
        c.setAlphaF(0.45f);
        break;
    }
    return c;
}

void setLevel(QWidget *widget, Level level)
{
    // Starts from the application's colour, not the widget's own, so a second call replaces the
    // earlier fading and primary brings back the undimmed colour.
    const QColor base = QApplication::palette().color(QPalette::WindowText);
    const QColor c = levelColor(base, level);
    QPalette p = widget->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(role, c);
    widget->setPalette(p);
}

void apply(QWidget *widget, qreal pixelSize, QFont::Weight weight, Level level, bool mono)
{
    widget->setFont(font(pixelSize, weight, mono));
    setLevel(widget, level);
}

} // namespace PanelStyle
