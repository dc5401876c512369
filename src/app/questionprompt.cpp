/*
 * Holds one pending question and puts it to the person through the dialog or the desktop notice.
 * Replies from both meet in answer(), where 0 stands for allow and 1 for deny, and m_question
 * decides whether a reply still counts.
 */
#include "app/questionprompt.h"

#include <QCoreApplication>

QuestionPrompt::QuestionPrompt(Surface surface, const QDBusConnection &session, QObject *parent)
    : ApprovalPrompt(parent), m_surface(surface), m_notice(session)
{
    connect(&m_dialog, &ApprovalDialog::shown, this, &QuestionPrompt::windowShown);
    connect(&m_dialog, &ApprovalDialog::hidden, this, &QuestionPrompt::windowHidden);
    connect(&m_dialog, &ApprovalPrompt::answered, this, &QuestionPrompt::answer);
    connect(&m_notice, &Desktop::QuestionNotice::allowChosen, this, [this] {
        // The same rule as the window's Allow: nothing allows in the question's first moment.
        if (!m_askedAt.isValid() || m_askedAt.elapsed() < ApprovalDialog::allowDelayMs) {
            // The notice is shown again without restarting m_askedAt, so Allow is accepted once
            // allowDelayMs has passed since ask(), however often it was pressed too early.
            announce();
            return;
        }
        answer(0);
    });
    connect(&m_notice, &Desktop::QuestionNotice::denyChosen, this, [this] { answer(1); });
    connect(&m_notice, &Desktop::QuestionNotice::openChosen, this, &QuestionPrompt::openWindow);
}

void QuestionPrompt::ask(const ApprovalQuestion &question)
{
    m_question = question;
    m_askedAt.start();
    if (m_surface == Surface::window)
        m_dialog.ask(question);
    else
        announce();
}

void QuestionPrompt::announce()
{
    if (!m_question)
        return;
    const ApprovalQuestion &q = *m_question;
    Desktop::QuestionNotice::Texts texts;
    texts.appName = QCoreApplication::translate("QuestionPrompt", "页灵");
    texts.summary = q.messageText;
    texts.body = q.informativeText;
    if (!q.details.isEmpty())
        texts.body += QLatin1Char('\n') + q.details;
    // value() gives an empty string when the question brings fewer than two buttons, where at()
    // would assert.
    texts.allow = q.buttons.value(0);
    texts.deny = q.buttons.value(1);
    texts.open = QCoreApplication::translate("QuestionPrompt", "打开确认框");
    texts.noActionsHint = QCoreApplication::translate("QuestionPrompt", "在托盘图标的菜单或页灵的面板里回答。");
    m_notice.show(texts);
}

void QuestionPrompt::openWindow()
{
    if (!m_question)
        return;
    // The notice is not withdrawn here, so both can be open at once; the first reply settles the
    // question.
    m_dialog.ask(*m_question);
    if (QWidget *window = m_dialog.window()) {
        window->raise();
        window->activateWindow();
    }
}

void QuestionPrompt::withdraw()
{
    m_question.reset();
    m_notice.withdraw();
    m_dialog.withdraw();
}

void QuestionPrompt::answer(int button)
{
    if (!m_question)
        return;
    // Clearing comes before the signal: a slot that asks the next question at once would otherwise
    // have it withdrawn.
    withdraw();
    emit answered(button);
}
