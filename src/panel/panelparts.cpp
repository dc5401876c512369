/*
 * Small factories and stylers that the panel's sections share, so that labels, buttons and layouts
 * start out alike. What is built belongs to the parent or owner passed in.
 */
#include "panel/panelparts.h"

#include "panel/panelwidgets.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace PanelParts {

QLabel *label(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    // Without this, QLabel guesses the format, and a text such as a device's name could be
    // rendered as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel *wrappingLabel(const QString &name, const QString &text, QWidget *parent)
{
    QLabel *l = label(name, text, parent);
    l->setWordWrap(true);
    return l;
}

QPushButton *button(const QString &name, const QString &text, QWidget *parent)
{
    auto *b = new PanelButton(text, parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    // In a dialog, an auto-default button could be pressed by Enter.
    b->setAutoDefault(false);
    return b;
}

void makePlain(QPushButton *b)
{
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 1px 2px; }"
                                    "QPushButton:pressed { color: palette(highlight); }"));
}

void makeProminent(QPushButton *b, const QColor &tint)
{
    // A factor of 112 divides the brightness by 1.12, so 200 becomes about 179.
    const QColor pressed = tint.darker(112);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #1c1c1c; border: none;"
                                    " border-radius: 5px; padding: 3px 10px; }"
                                    "QPushButton:pressed { background: %2; }")
                         .arg(tint.name(), pressed.name()));
}

QHBoxLayout *row(QWidget *owner, int spacing)
{
    // Installs the layout on the owner, which must not have one yet.
    auto *l = new QHBoxLayout(owner);
    l->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        l->setSpacing(spacing);
    return l;
}

QVBoxLayout *column(QWidget *owner, int spacing, int top)
{
    auto *l = new QVBoxLayout(owner);
    l->setContentsMargins(0, top, 0, 0);
    l->setSpacing(spacing);
    return l;
}

} // namespace PanelParts
