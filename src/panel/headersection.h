#pragma once

#include "peripheral/broadcaster.h"

#include <QWidget>

class QLabel;
class StatusDot;

// The panel's first lines: a dot and a word for whether remotes can reach the computer, and
// below them what to do while they cannot, and what the system is doing to a remote's link.
class HeaderSection : public QWidget
{
    Q_OBJECT

public:
    explicit HeaderSection(QWidget *parent = nullptr);

    using QWidget::update;
    void update(const Broadcaster::Status &status);
    // A warning below the status about what the system does to a remote's link; empty hides it.
    void setNote(const QString &note);

private:
    StatusDot *m_dot = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_statusHint = nullptr;
    QLabel *m_note = nullptr;
};
