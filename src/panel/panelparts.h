#pragma once

#include <QString>

class QColor;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// How the panel's sections make their labels, buttons and rows, so that all look alike.
namespace PanelParts {

// Plain text only: names and addresses come from other devices.
QLabel *label(const QString &name, const QString &text, QWidget *parent);
QLabel *wrappingLabel(const QString &name, const QString &text, QWidget *parent);
// A button that never takes the keyboard: key presses must keep going to the presentation.
QPushButton *button(const QString &name, const QString &text, QWidget *parent);
// A button drawn as a link: no frame, no background.
void makePlain(QPushButton *button);
// A button filled with the tint, for the one thing to do next.
void makeProminent(QPushButton *button, const QColor &tint);
// Layouts without margins; a negative spacing keeps the style's.
QHBoxLayout *row(QWidget *owner, int spacing);
QVBoxLayout *column(QWidget *owner, int spacing, int top = 0);

} // namespace PanelParts
