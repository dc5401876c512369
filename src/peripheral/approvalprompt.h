#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The question about a new central. The program shows a dialog; tests answer from a script.
struct ApprovalQuestion {
    QString messageText;
    QString informativeText;
    QString details;     // who is asking, as far as the radio says; may be empty
    QStringList buttons; // in display order; index 0 is the one that allows
};

// Asking never waits: the question goes on screen and the answer comes later as a signal, so
// nothing else (the panel, the tray, the slides) is held up while it is open.
class ApprovalPrompt : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // At most one question at a time: ask is called again only after answered or withdraw.
    virtual void ask(const ApprovalQuestion &question) = 0;
    // Takes the open question away; no answer follows for it.
    virtual void withdraw() = 0;

signals:
    // The index of the button chosen, or -1 when the question was closed any other way.
    void answered(int button);
};
