#pragma once

#include "link/centralid.h"

#include <QString>
#include <QWidget>

#include <optional>

class ApprovalGate;
class QLabel;

// The request that waits for the user's answer, with Allow and Deny: during a talk the
// question waits here rather than on screen. Shown only while a request waits.
class ApprovalSection : public QWidget
{
    Q_OBJECT

public:
    explicit ApprovalSection(QWidget *parent = nullptr);

    using QWidget::update;
    void update(const std::optional<QString> &pending, const ApprovalGate &approvals);

signals:
    // The request waiting when the button was clicked.
    void allowClicked(const CentralId &identifier);
    void denyClicked(const CentralId &identifier);

private:
    // Asked at the click, not at the last update: the waiting request may have changed since
    // without anything shown changing.
    const ApprovalGate *m_approvals = nullptr;
    QLabel *m_requestText = nullptr;
    QLabel *m_requestNote = nullptr;
};
