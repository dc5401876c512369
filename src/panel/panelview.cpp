/*
 * Builds the panel from its sections and keeps them in step with two sources. Broadcaster state
 * arrives by signal and is passed straight to the section that shows it; the two permission flags
 * are polled through SystemActions, kept here, and pushed out by updateTrust() and updateTools().
 * Clicks travel the other way, from section signals to the Broadcaster or SystemActions. Polling
 * by timer runs only between showEvent() and hideEvent(), and the fixed height follows the content
 * whenever the layout asks for it.
 */
#include "panel/panelview.h"

#include "diag/diag.h"
#include "panel/approvalsection.h"
#include "panel/footersection.h"
#include "panel/headersection.h"
#include "panel/panelparts.h"
#include "panel/panelstyle.h"
#include "panel/panelwidgets.h"
#include "panel/permissionsection.h"
#include "panel/toolssection.h"
#include "peripheral/broadcaster.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

PanelView::PanelView(Broadcaster &broadcaster, SystemActions &actions, LinkTuning *link, QWidget *parent)
    : QWidget(parent), m_broadcaster(broadcaster), m_actions(actions)
{
    setObjectName(QStringLiteral("panel"));
    setWindowTitle(tr("页灵"));
    setFixedWidth(panelWidth);

    // Read before the sections are built, so the first updateTrust() and updateTools() below show
    // real values and the first refresh sees no false change.
    m_trusted = m_actions.isTrusted();
    m_preflight = m_actions.preflightPost();

    auto *layout = PanelParts::column(this, 12);
    // column() leaves no margins, so the padding is set here: 300 wide less 14 on each side leaves
    // 272 for the sections.
    layout->setContentsMargins(padding, padding, padding, padding);
    m_noTrayNote = PanelParts::wrappingLabel(
        QStringLiteral("noTrayNote"),
        tr("这个桌面不显示托盘图标，所以页灵以窗口打开。GNOME 上装上 AppIndicator 扩展"
           "（gnome-shell-extension-appindicator）后，图标就会出现；再次启动页灵会重新打开这个窗口。"),
        this);
    PanelStyle::apply(m_noTrayNote, 10.5, QFont::Normal, PanelStyle::Level::secondary);
    m_noTrayNote->hide();
    layout->addWidget(m_noTrayNote);

    m_header = new HeaderSection(this);
    layout->addWidget(m_header);
    layout->addWidget(new Divider(this));

    // The waiting request above the approved devices, as one section.
    auto *pairing = new QWidget(this);
    pairing->setObjectName(QStringLiteral("pairingSection"));
    auto *pl = PanelParts::column(pairing, 8);
    m_approval = new ApprovalSection(pairing);
    m_trustedList = new TrustedListSection(pairing);
    pl->addWidget(m_approval);
    pl->addWidget(m_trustedList);
    layout->addWidget(pairing);
    layout->addWidget(new Divider(this));

    m_permission = new PermissionSection(this);
    layout->addWidget(m_permission);
    layout->addWidget(new Divider(this));

    m_tools = new ToolsSection(link, this);
    layout->addWidget(m_tools);
    layout->addWidget(new Divider(this));

    auto *footer = new FooterSection(this);
    layout->addWidget(footer);

    connect(m_approval, &ApprovalSection::allowClicked, this,
            [this](const CentralId &identifier) { m_broadcaster.approve(identifier); });
    connect(m_approval, &ApprovalSection::denyClicked, this,
            [this](const CentralId &identifier) { m_broadcaster.deny(identifier); });
    connect(m_trustedList, &TrustedListSection::forgetClicked, this,
            [this](const CentralId &identifier) { m_broadcaster.forget(identifier); });
    connect(m_permission, &PermissionSection::helpClicked, this, [this] { m_actions.openAccessibilitySettings(); });
    connect(m_permission, &PermissionSection::revealClicked, this, [this] { m_actions.revealInFinder(); });
    connect(m_tools, &ToolsSection::testClicked, this, &PanelView::testPress);
    connect(m_tools, &ToolsSection::recheckClicked, this, &PanelView::recheck);
    connect(m_tools, &ToolsSection::startAtLoginSwitched, this, &PanelView::switchStartAtLogin);
    connect(footer, &FooterSection::quitClicked, this, [this] { m_actions.quit(); });

    // Set up here but started in showEvent(), so a panel that is never shown does not poll.
    m_refresh = new QTimer(this);
    m_refresh->setObjectName(QStringLiteral("permissionRefresh"));
    m_refresh->setInterval(1000);
    m_refresh->setTimerType(Qt::PreciseTimer);
    connect(m_refresh, &QTimer::timeout, this, &PanelView::refreshPermissions);

    connect(&m_broadcaster, &Broadcaster::statusChanged, this, &PanelView::updateHeader);
    connect(&m_broadcaster, &Broadcaster::systemPairingNoteChanged, this, &PanelView::updateHeader);
    connect(&m_broadcaster, &Broadcaster::pendingRequestChanged, this, &PanelView::updateRequest);
    connect(&m_broadcaster.approvals(), &ApprovalGate::questionChanged, this, &PanelView::updateRequest);
    connect(&m_broadcaster, &Broadcaster::trustedCentralsChanged, this, &PanelView::updateTrustedList);
    connect(&m_broadcaster, &Broadcaster::recentChanged, this, &PanelView::updateRecent);

    // The signals above report later changes only, so the sections are filled once by hand; the
    // height comes last because it depends on that content.
    updateHeader();
    updateRequest();
    updateTrustedList();
    updateTrust();
    updateTools();
    updateStartAtLogin();
    updateRecent();
    fitHeight();
}

PanelView::~PanelView() = default;

void PanelView::updateHeader()
{
    m_header->update(m_broadcaster.status());
    m_header->setNote(m_broadcaster.systemPairingNote());
}

void PanelView::updateRequest()
{
    m_approval->update(m_broadcaster.approvals());
}

void PanelView::updateTrustedList()
{
    m_trustedList->update(m_broadcaster.trustedCentrals(), m_broadcaster.approvals());
}

void PanelView::updateTrust()
{
    m_permission->update(m_trusted, m_preflight);
}

void PanelView::updateTools()
{
    m_tools->update(m_trusted, m_preflight, m_lastTest, m_actions.bundlePath());
}

void PanelView::updateRecent()
{
    m_tools->showRecent(m_broadcaster.recent());
}

void PanelView::updateStartAtLogin()
{
    m_tools->showStartsAtLogin(m_actions.startsAtLogin());
}

void PanelView::switchStartAtLogin(bool on)
{
    m_tools->showStartAtLoginError(m_actions.setStartAtLogin(on));
    // The box shows what is on disk, which after a failure is the state before the click.
    updateStartAtLogin();
}

bool PanelView::toolsExpanded() const
{
    return m_tools->isExpanded();
}

void PanelView::setToolsExpanded(bool expanded)
{
    m_tools->setExpanded(expanded);
}

void PanelView::setQuestionsAnnounced(bool announced)
{
    m_approval->setAnnounced(announced);
    fitHeight();
}

void PanelView::setNoTrayNote(bool shown)
{
    m_noTrayNote->setVisible(shown);
}

void PanelView::testPress()
{
    // Says which way the key left: through XTEST a native Wayland program never sees it, and
    // "sent" alone would be taken for "arrived".
    switch (m_actions.testKeyPress()) {
    case SystemActions::TestPress::refused:
        m_lastTest = tr("没权限，没发出去");
        break;
    case SystemActions::TestPress::allPrograms:
        m_lastTest = tr("已经 uinput 发出（看前台软件有没有翻页）");
        break;
    case SystemActions::TestPress::x11Only:
        m_lastTest = PermissionSection::waylandSession()
                         ? tr("已经 XTEST 发出：只有 X11 程序收得到，原生 Wayland 程序收不到")
                         : tr("已经 XTEST 发出（看前台软件有没有翻页）");
        break;
    }
    updateTools();
}

// Unlike the timed refresh, this writes both flags and emits both signals even when nothing
// changed. Both are stored before the sections update, so they never see one new and one old
// value.
void PanelView::recheck()
{
    m_trusted = m_actions.isTrusted();
    m_preflight = m_actions.preflightPost();
    updateTrust();
    updateTools();
    emit trustedChanged();
    emit preflightChanged();
    m_actions.diag(QStringLiteral("手动检测  ") + Diag::permissionFlags(m_trusted, m_preflight));
    // Asked last, with the result already shown and logged. A grant made afterwards is picked up
    // by the timer while the panel is open.
    if (!m_trusted)
        m_actions.requestPostAccess();
}

// ---- Refresh ----------------------------------------------------------------------------

void PanelView::refreshPermissions()
{
    // The flags are handled one after the other: if both flip in one tick, the sections are first
    // updated with the new trust and the old preflight, then again with both new.
    const bool trustedNow = m_actions.isTrusted();
    if (trustedNow != m_trusted)
        setTrusted(trustedNow);
    const bool preflightNow = m_actions.preflightPost();
    if (preflightNow != m_preflight)
        setPreflight(preflightNow);
}

// Stores the flag before updating, because the sections are fed from the members; listeners of the
// signal then find the panel up to date.
void PanelView::setTrusted(bool value)
{
    m_trusted = value;
    updateTrust();
    updateTools();
    emit trustedChanged();
}

void PanelView::setPreflight(bool value)
{
    m_preflight = value;
    updateTrust();
    updateTools();
    emit preflightChanged();
}

void PanelView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A panel opened after a long time closed should not show a stale permission state.
    refreshPermissions();
    // The login setting has no timer: after construction it is read again only here and after a
    // click on its switch.
    updateStartAtLogin();
    m_refresh->start();
}

void PanelView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // With the panel closed the process must stay asleep.
    m_refresh->stop();
}

// A layout request is posted when a child is shown, hidden or changes its size hint, so sections
// can grow or shrink without telling the panel.
bool PanelView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void PanelView::fitHeight()
{
    QLayout *l = layout();
    if (!l)
        return;
    // Recomputes a pending layout now, so the hints below belong to the current content.
    l->activate();
    // Wrapping labels need more lines in a narrower panel, so with them the height is asked for
    // the fixed width; the plain hint would assume another one. Both totals include the margins.
    const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(panelWidth) : l->totalSizeHint().height();
    // Skips the call when the height and both limits already match, so a layout request that
    // changes nothing does not cause another one.
    if (h != height() || minimumHeight() != h || maximumHeight() != h)
        setFixedHeight(h);
}
