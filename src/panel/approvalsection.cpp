/*
 * Shows the requests waiting in an ApprovalGate and passes the user's answer on as a signal,
 * without changing the gate itself. Each update() redraws the texts from the gate and remembers
 * its address; the buttons go back to that same gate when clicked, to learn which request is being
 * answered. The gate must therefore outlive the section's use of it.
 */
#include "panel/approvalsection.h"

#include "panel/panelparts.h"
#include "panel/panelstyle.h"
#include "panel/panelwidgets.h"
#include "peripheral/approvalgate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using PanelStyle::Level;

ApprovalSection::ApprovalSection(QWidget *parent) : QWidget(parent)
{
    // The spacing of the section around it, so that the rows stand as they would without it.
    auto *l = PanelParts::column(this, 8);

    auto *requestRow = new QWidget(this);
    requestRow->setObjectName(QStringLiteral("requestRow"));
    auto *rl = PanelParts::row(requestRow, 6);
    auto *icon = new SymbolView(Symbol::personKey, PanelStyle::amber, 11, requestRow);
    icon->setObjectName(QStringLiteral("requestIcon"));
    m_requestText = PanelParts::wrappingLabel(QStringLiteral("requestText"), {}, requestRow);
    PanelStyle::apply(m_requestText, 11.5, QFont::Medium, Level::primary);
    rl->addWidget(icon);
    // The stretch gives the text all the width the icon leaves, and it wraps within that.
    rl->addWidget(m_requestText, 1);

    m_requestNote = PanelParts::wrappingLabel(QStringLiteral("requestNote"), {}, this);
    PanelStyle::apply(m_requestNote, 10.5, QFont::Normal, Level::secondary);

    m_laterRequests = PanelParts::wrappingLabel(QStringLiteral("laterRequests"), {}, this);
    PanelStyle::apply(m_laterRequests, 10.5, QFont::Normal, Level::secondary);

    auto *buttons = new QWidget(this);
    auto *bl = PanelParts::row(buttons, 8);
    QPushButton *allow = PanelParts::button(QStringLiteral("panelAllowButton"), tr("允许"), buttons);
    QPushButton *deny = PanelParts::button(QStringLiteral("panelDenyButton"), tr("拒绝"), buttons);
    allow->setFont(PanelStyle::font(11));
    deny->setFont(PanelStyle::font(11));
    connect(allow, &QPushButton::clicked, this, [this] {
        // There is no gate before the first update(), and the gate may have nothing pending by the
        // time of the click; in both cases the click does nothing.
        if (m_approvals && m_approvals->pendingIdentifier())
            emit allowClicked(*m_approvals->pendingIdentifier());
    });
    connect(deny, &QPushButton::clicked, this, [this] {
        if (m_approvals && m_approvals->pendingIdentifier())
            emit denyClicked(*m_approvals->pendingIdentifier());
    });
    bl->addWidget(allow);
    bl->addWidget(deny);
    bl->addStretch(1);

    l->addWidget(requestRow);
    l->addWidget(m_requestNote);
    l->addWidget(buttons);
    l->addWidget(m_laterRequests);
}

void ApprovalSection::setAnnounced(bool announced)
{
    // Stored before the redraw, because update() picks the note's wording by it. Without a gate
    // the value just waits for the first update().
    m_announced = announced;
    if (m_approvals)
        update(*m_approvals);
}

void ApprovalSection::update(const ApprovalGate &approvals)
{
    m_approvals = &approvals;
    const QList<ApprovalGate::Waiting> &waiting = approvals.waiting();
    // With nothing waiting the old texts stay in the labels, which does no harm as the whole
    // section is hidden below. The check also guards constFirst(), which needs a non-empty list.
    if (!waiting.isEmpty()) {
        m_requestText->setText(tr("设备 %1 等待确认").arg(waiting.constFirst().name));
        const QString advice = tr("确认是你自己的手表或手机再允许；不认识就拒绝，它发的翻页指令会被忽略。");
        // Four openings, by whether the question comes as a notification or a window and whether
        // the gate is holding it back; the same advice follows each.
        if (m_announced)
            m_requestNote->setText((!approvals.isHolding()
                                        ? tr("已用桌面通知询问，在这里回答也可以。")
                                        : tr("等一会儿再用桌面通知询问，免得打扰正在放映的幻灯片；也可以在这里回答。"))
                                   + advice);
        else
            m_requestNote->setText((!approvals.isHolding()
                                        ? tr("这台电脑上已弹出确认框。")
                                        : tr("确认框等一会儿再弹出，免得挡住正在放映的幻灯片；也可以在这里回答。"))
                                   + advice);
        QStringList later;
        // Starts at 1 because the first request already has its own line above. With three
        // waiting, this gives two lines; with one, the list stays empty and its label is hidden.
        for (qsizetype i = 1; i < waiting.size(); ++i)
            later << tr("接着：设备 %1 等待确认").arg(waiting.at(i).name);
        m_laterRequests->setText(later.join(QLatin1Char('\n')));
        m_laterRequests->setVisible(!later.isEmpty());
    }
    setVisible(!waiting.isEmpty());
}
