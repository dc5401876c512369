#pragma once

#include "link/centralid.h"
#include "panel/panelwidgets.h"

#include <QList>
#include <QPointer>

class ApprovalGate;
class QLabel;
class QVBoxLayout;

// The approved devices, each with a button to forget it, under a title that counts them.
class TrustedListSection : public DisclosureGroup
{
    Q_OBJECT

public:
    // Rows built at most; the rest are counted in one line. A list can hold thousands of
    // entries, and every row is a few widgets.
    static constexpr int rowsShown = 50;

    explicit TrustedListSection(QWidget *parent = nullptr);

    using DisclosureGroup::update;
    void update(const QList<CentralId> &trusted, const ApprovalGate &approvals);

signals:
    void forgetClicked(const CentralId &identifier);

private:
    QLabel *m_empty = nullptr;
    QLabel *m_more = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QPointer<QWidget>> m_rowWidgets;
};
