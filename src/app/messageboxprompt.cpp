/*
 * Shows the question in a modal message box and blocks in exec() until it is closed. The result is
 * the clicked button's position in question.buttons, or -1 when the clicked button is not among
 * them.
 */
#include "app/messageboxprompt.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

int MessageBoxPrompt::ask(const ApprovalQuestion &question)
{
    if (beforeAsk)
        beforeAsk();

    QMessageBox box;
    box.setObjectName(QStringLiteral("approvalDialog"));
    box.setWindowTitle(QCoreApplication::translate("MessageBoxPrompt", "页灵"));
    box.setIcon(QMessageBox::Warning);
    box.setText(question.messageText);
    box.setInformativeText(question.informativeText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);

    // One role for all keeps the buttons in the order given, whatever the desktop's convention.
    QList<QAbstractButton *> buttons;
    for (const QString &title : question.buttons)
        buttons << box.addButton(title, QMessageBox::ActionRole);
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    // With two titles, Escape or closing the box yields index 1; a lone button is left to Qt's own
    // choice.
    if (buttons.size() > 1)
        box.setEscapeButton(buttons.last());

    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}
