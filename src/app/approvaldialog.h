#pragma once

#include "peripheral/approvalprompt.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

// The question about a new device, in a small window of a fixed size that never takes the
// keyboard from the program in front: it appears without activation and takes no key at all
// until it is clicked into, so a presenter's Return, Space or arrow keeps going to the slides
// even where the window manager gives it the focus anyway. Allow is not the default button and
// cannot be pressed in the first moment the window is up.
class ApprovalDialog : public ApprovalPrompt
{
    Q_OBJECT

public:
    explicit ApprovalDialog(QObject *parent = nullptr);
    ~ApprovalDialog() override;

    // Long enough for an unintended key or click to have landed somewhere before Allow works.
    static constexpr int allowDelayMs = 1000;
    // The buttons sit at fixed places from the window's bottom right corner, the same in
    // either language: Deny in the corner, Allow to its left.
    static constexpr int margin = 12;
    static constexpr int buttonWidth = 100;
    static constexpr int buttonHeight = 30;
    static constexpr int buttonSpacing = 8;
    // Wide enough that no button title or line of the question breaks mid-word.
    static constexpr int dialogWidth = 460;

    void ask(const ApprovalQuestion &question) override;
    void withdraw() override;

    QWidget *window() const;

signals:
    void shown();
    void hidden();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish(int button);

    QPointer<QWidget> m_window;
    QLabel *m_message = nullptr;
    QLabel *m_informative = nullptr;
    QLabel *m_details = nullptr;
    QPushButton *m_allow = nullptr;
    QPushButton *m_deny = nullptr;
    QTimer m_arm;
    bool m_open = false;
    // Keys are taken only after a click inside, for each question anew.
    bool m_clickedInto = false;
};
