#pragma once

#include <QString>
#include <QStringList>

// The modal question about a new central. The program shows a message box; tests script answers.
struct ApprovalQuestion {
    QString messageText;
    QString informativeText;
    QStringList buttons;  // in display order; index 0 is the one that allows
};

class ApprovalPrompt
{
public:
    virtual ~ApprovalPrompt() = default;
    // Brings the question to the front, blocks until answered and returns the index of the
    // button chosen, or -1 when the question was closed any other way.
    virtual int ask(const ApprovalQuestion &question) = 0;
};
