/*
 * Shows the approved devices as rows that are thrown away and built anew on each update, while the
 * placeholder and the line counting unlisted devices are made once and kept. A row's button only
 * emits forgetClicked with its identifier; the list changes on screen when update() is next called
 * with a new one.
 */
#include "panel/trustedlistsection.h"

#include "panel/panelparts.h"
#include "panel/panelstyle.h"
#include "peripheral/approvalgate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using PanelStyle::Level;

TrustedListSection::TrustedListSection(QWidget *parent) : DisclosureGroup(parent)
{
    setObjectName(QStringLiteral("trustedGroup"));
    PanelStyle::apply(this, 11, QFont::Medium, Level::secondary);
    m_rows = PanelParts::column(content(), 6, 6);
    m_empty = PanelParts::label(QStringLiteral("trustedEmpty"), tr("还没有允许过任何设备"), content());
    PanelStyle::apply(m_empty, 10, QFont::Normal, Level::tertiary);
    m_rows->addWidget(m_empty);
    // Not in the layout yet: the first update() adds it below the rows.
    m_more = PanelParts::label(QStringLiteral("trustedMore"), {}, content());
    PanelStyle::apply(m_more, 10, QFont::Normal, Level::tertiary);
    m_more->hide();
}

void TrustedListSection::update(const QList<CentralId> &list, const ApprovalGate &approvals)
{
    setTitle(tr("已允许的设备（%1）").arg(list.size()));

    // Rows may be rebuilt from inside a row's own "忘记" click, so they leave the tree now
    // and are destroyed once that click has finished.
    for (const QPointer<QWidget> &old : std::as_const(m_rowWidgets)) {
        // The QPointer turns null if the row was destroyed elsewhere, so such an entry is skipped.
        if (!old)
            continue;
        m_rows->removeWidget(old);
        old->hide();
        // Off the tree at once, so a search of the content for "trustedRow" finds only current
        // rows even before the deferred deletion runs.
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_rowWidgets.clear();

    m_empty->setVisible(list.isEmpty());
    // With 53 devices, 50 rows are built and the last line counts 3, while the title still says
    // 53. With exactly 50 that line stays hidden.
    const qsizetype shown = std::min<qsizetype>(list.size(), rowsShown);
    for (const CentralId &identifier : list.mid(0, shown)) {
        auto *r = new QWidget(content());
        r->setObjectName(QStringLiteral("trustedRow"));
        auto *rl = PanelParts::row(r, -1);
        auto *check = new SymbolView(Symbol::checkCircle, PanelStyle::green, 9, r);
        auto *name = new ElidedLabel(r);
        name->setObjectName(QStringLiteral("shortLabel"));
        name->setFont(PanelStyle::font(10, QFont::Normal, true));
        // Read once as the row is built, so a changed name appears only at the next update().
        name->setFullText(approvals.displayName(identifier));
        QPushButton *forget = PanelParts::button(QStringLiteral("forgetButton"), tr("忘记"), r);
        PanelStyle::apply(forget, 10, QFont::Normal, Level::secondary);
        PanelParts::makePlain(forget);
        // The identifier is captured by value because the click comes long after this loop and its
        // temporary list are gone.
        connect(forget, &QPushButton::clicked, this, [this, identifier] { emit forgetClicked(identifier); });
        rl->addWidget(check);
        rl->addWidget(name, 1);
        rl->addWidget(forget);
        m_rows->addWidget(r);
        m_rowWidgets << r;
    }
    // Below the rows, so it moves to the end of the layout each time.
    m_rows->removeWidget(m_more);
    m_rows->addWidget(m_more);
    m_more->setText(tr("还有 %1 台未列出").arg(list.size() - shown));
    m_more->setVisible(list.size() > shown);
}
