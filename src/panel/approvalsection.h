#pragma once

#include "link/centralid.h"

#include <QString>
#include <QWidget>

#include <optional>

class ApprovalGate;
class QLabel;

// The requests that wait for the user's answer, in the order they came: the first, which the
// question shows, with Allow and Deny, and the others below it; answering the first brings up
// the next. During a talk the question waits here rather than on screen. Shown only while a
// request waits.
class ApprovalSection : public QWidget
{
    Q_OBJECT

public:
    explicit ApprovalSection(QWidget *parent = nullptr);

    using QWidget::update;
    void update(const ApprovalGate &approvals);
    // The question is announced by a notification instead of a window that comes up by itself
    // (Wayland): the note must not say a window is open.
    void setAnnounced(bool announced);

signals:
    // The first request waiting when the button was clicked.
    void allowClicked(const CentralId &identifier);
    void denyClicked(const CentralId &identifier);

private:
    // Asked at the click, not at the last update: the waiting request may have changed since
    // without anything shown changing.
    const ApprovalGate *m_approvals = nullptr;
    QLabel *m_requestText = nullptr;
    QLabel *m_requestNote = nullptr;
    QLabel *m_laterRequests = nullptr;
    bool m_announced = false;
};
