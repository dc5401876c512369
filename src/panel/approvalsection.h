#pragma once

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
    void allowClicked();
    void denyClicked();

private:
    QLabel *m_requestText = nullptr;
    QLabel *m_requestNote = nullptr;
};
