#pragma once

#include "app/approvaldialog.h"
#include "desktop/questionnotice.h"
#include "peripheral/approvalprompt.h"

#include <QDBusConnection>
#include <QElapsedTimer>

#include <optional>

// Where a device's question reaches the person. Where the window manager keeps a new window
// from taking the keyboard (X11), the question window comes up by itself, as it always has.
// Elsewhere (Wayland, where the compositor focuses a new window and may hide it behind a
// fullscreen slideshow) the question is announced without a window: a desktop notification,
// beside the tray's attention and the panel; the window opens only when the person asks for it.
class QuestionPrompt : public ApprovalPrompt
{
    Q_OBJECT

public:
    enum class Surface { window, notice };

    QuestionPrompt(Surface surface, const QDBusConnection &session, QObject *parent = nullptr);

    void ask(const ApprovalQuestion &question) override;
    void withdraw() override;

    // The person asked to see the question (the notification, the tray, the menu).
    void openWindow();
    bool hasQuestion() const { return m_question.has_value(); }
    Surface surface() const { return m_surface; }
    ApprovalDialog &dialog() { return m_dialog; }
    Desktop::QuestionNotice &notice() { return m_notice; }

signals:
    // The question window went up or came down.
    void windowShown();
    void windowHidden();

private:
    void announce();
    void answer(int button);

    Surface m_surface;
    ApprovalDialog m_dialog;
    Desktop::QuestionNotice m_notice;
    std::optional<ApprovalQuestion> m_question;
    QElapsedTimer m_askedAt;
};
