#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class SymbolView;

// Whether keys reach every program, X11 programs only or none, and the help to get further.
class PermissionSection : public QWidget
{
    Q_OBJECT

public:
    explicit PermissionSection(QWidget *parent = nullptr);

    using QWidget::update;
    // trusted: /dev/uinput is writable; preflight: an X11 display with XTEST is reachable.
    void update(bool trusted, bool preflight);
    // Whether this desktop session is a Wayland one, where XTEST reaches X11 programs only.
    static bool waylandSession();

signals:
    void helpClicked();
    void revealClicked();

private:
    SymbolView *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_explanation = nullptr;
    QLabel *m_instruction = nullptr;
    QWidget *m_buttons = nullptr;
    QPushButton *m_helpButton = nullptr;
};
