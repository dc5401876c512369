#include "panel/panelview.h"

#include "panel/linksection.h"

#include "diag/diag.h"
#include "link/remotelink.h"
#include "panel/panelstyle.h"
#include "panel/panelwidgets.h"
#include "peripheral/broadcaster.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using PanelStyle::Level;

namespace {

QLabel *label(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel *wrappingLabel(const QString &name, const QString &text, QWidget *parent)
{
    QLabel *l = label(name, text, parent);
    l->setWordWrap(true);
    return l;
}

QPushButton *button(const QString &name, const QString &text, QWidget *parent)
{
    auto *b = new PanelButton(text, parent);
    b->setObjectName(name);
    // The panel never takes the keyboard: key presses must keep going to the presentation.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    return b;
}

void makePlain(QPushButton *b)
{
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 1px 2px; }"
                                    "QPushButton:pressed { color: palette(highlight); }"));
}

void makeProminent(QPushButton *b, const QColor &tint)
{
    const QColor pressed = tint.darker(112);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #1c1c1c; border: none;"
                                    " border-radius: 5px; padding: 3px 10px; }"
                                    "QPushButton:pressed { background: %2; }")
                         .arg(tint.name(), pressed.name()));
}

QHBoxLayout *row(QWidget *owner, int spacing)
{
    auto *l = new QHBoxLayout(owner);
    l->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        l->setSpacing(spacing);
    return l;
}

QVBoxLayout *column(QWidget *owner, int spacing, int top = 0)
{
    auto *l = new QVBoxLayout(owner);
    l->setContentsMargins(0, top, 0, 0);
    l->setSpacing(spacing);
    return l;
}

} // namespace

PanelView::PanelView(Broadcaster &broadcaster, SystemActions &actions, LinkTuning *link, QWidget *parent)
    : QWidget(parent), m_broadcaster(broadcaster), m_actions(actions)
{
    m_link = link;
    setObjectName(QStringLiteral("panel"));
    setWindowTitle(tr("页灵"));
    setFixedWidth(panelWidth);

    m_trusted = m_actions.isTrusted();
    m_preflight = m_actions.preflightPost();

    auto *layout = column(this, 12);
    layout->setContentsMargins(padding, padding, padding, padding);
    m_noTrayNote = wrappingLabel(
            QStringLiteral("noTrayNote"),
            tr("这个桌面不显示托盘图标，所以页灵以窗口打开。GNOME 上装上 AppIndicator 扩展"
               "（gnome-shell-extension-appindicator）后，图标就会出现；再次启动页灵会重新打开这个窗口。"),
            this);
    PanelStyle::apply(m_noTrayNote, 10.5, QFont::Normal, Level::secondary);
    m_noTrayNote->hide();
    layout->addWidget(m_noTrayNote);
    layout->addWidget(buildHeader());
    layout->addWidget(new Divider(this));
    layout->addWidget(buildPairingSection());
    layout->addWidget(new Divider(this));
    layout->addWidget(buildTrustSection());
    layout->addWidget(new Divider(this));
    layout->addWidget(buildToolsSection());
    layout->addWidget(new Divider(this));
    layout->addWidget(buildFooter());

    m_refresh = new QTimer(this);
    m_refresh->setObjectName(QStringLiteral("permissionRefresh"));
    m_refresh->setInterval(1000);
    m_refresh->setTimerType(Qt::PreciseTimer);
    connect(m_refresh, &QTimer::timeout, this, &PanelView::refreshPermissions);

    connect(&m_broadcaster, &Broadcaster::statusChanged, this, &PanelView::updateHeader);
    connect(&m_broadcaster, &Broadcaster::pendingRequestChanged, this, &PanelView::updateRequest);
    connect(&m_broadcaster.approvals(), &ApprovalGate::questionChanged, this, &PanelView::updateRequest);
    connect(&m_broadcaster, &Broadcaster::trustedCentralsChanged, this, &PanelView::updateTrustedList);
    connect(&m_broadcaster, &Broadcaster::recentChanged, this, &PanelView::updateRecent);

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

// ---- Header and footer ------------------------------------------------------------------

QWidget *PanelView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *l = row(header, 7);
    m_dot = new StatusDot(header);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    QLabel *title = label(QStringLiteral("title"), tr("页灵"), header);
    PanelStyle::apply(title, 13, QFont::DemiBold, Level::primary);
    m_statusText = wrappingLabel(QStringLiteral("statusText"), {}, header);
    PanelStyle::apply(m_statusText, 11, QFont::Normal, Level::secondary);
    l->addWidget(m_dot);
    l->addWidget(title);
    l->addWidget(m_statusText, 1);

    // Below the row: what to do while remotes cannot reach us.
    auto *block = new QWidget(this);
    auto *bl = column(block, 6);
    bl->addWidget(header);
    m_statusHint = wrappingLabel(QStringLiteral("statusHint"), {}, block);
    m_statusHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PanelStyle::apply(m_statusHint, 10.5, QFont::Normal, Level::secondary);
    bl->addWidget(m_statusHint);
    return block;
}

QWidget *PanelView::buildFooter()
{
    auto *footer = new QWidget(this);
    auto *l = row(footer, -1);
    QLabel *version = label(QStringLiteral("versionText"),
                            tr("页灵 %1").arg(QCoreApplication::applicationVersion()), footer);
    PanelStyle::apply(version, 9.5, QFont::Normal, Level::tertiary);
    QPushButton *quit = button(QStringLiteral("quitButton"), tr("退出"), footer);
    PanelStyle::apply(quit, 10, QFont::Normal, Level::secondary);
    makePlain(quit);
    connect(quit, &QPushButton::clicked, this, [this] { m_actions.quit(); });
    l->addWidget(version);
    l->addStretch(1);
    l->addWidget(quit);
    return footer;
}

void PanelView::updateHeader()
{
    const Broadcaster::Status &status = m_broadcaster.status();
    QColor dot = PanelStyle::amber;
    if (status.isConnected())
        dot = PanelStyle::green;
    else if (status.kind() == Broadcaster::Status::startingKind)
        dot = PanelStyle::grey;
    else if (!status.isReady())
        dot = PanelStyle::red;
    m_dot->setColor(dot);
    m_statusText->setText(status.text());
    const QString hint = status.hint();
    m_statusHint->setText(hint);
    m_statusHint->setVisible(!hint.isEmpty());
}

// ---- Pairing ----------------------------------------------------------------------------

QWidget *PanelView::buildPairingSection()
{
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("pairingSection"));
    auto *l = column(section, 8);

    m_requestRow = new QWidget(section);
    m_requestRow->setObjectName(QStringLiteral("requestRow"));
    auto *rl = row(m_requestRow, 6);
    auto *icon = new SymbolView(Symbol::personKey, PanelStyle::amber, 11, m_requestRow);
    icon->setObjectName(QStringLiteral("requestIcon"));
    m_requestText = wrappingLabel(QStringLiteral("requestText"), {}, m_requestRow);
    PanelStyle::apply(m_requestText, 11.5, QFont::Medium, Level::primary);
    rl->addWidget(icon);
    rl->addWidget(m_requestText, 1);

    m_requestNote = wrappingLabel(QStringLiteral("requestNote"), {}, section);
    PanelStyle::apply(m_requestNote, 10.5, QFont::Normal, Level::secondary);

    // The answer can be given here too: during a talk the question waits here, not on screen.
    m_requestButtons = new QWidget(section);
    auto *ab = row(m_requestButtons, 8);
    QPushButton *allow = button(QStringLiteral("panelAllowButton"), tr("允许"), m_requestButtons);
    QPushButton *deny = button(QStringLiteral("panelDenyButton"), tr("拒绝"), m_requestButtons);
    allow->setFont(PanelStyle::font(11));
    deny->setFont(PanelStyle::font(11));
    connect(allow, &QPushButton::clicked, this, [this] {
        if (const std::optional<QUuid> id = m_broadcaster.approvals().pendingIdentifier())
            m_broadcaster.approve(*id);
    });
    connect(deny, &QPushButton::clicked, this, [this] {
        if (const std::optional<QUuid> id = m_broadcaster.approvals().pendingIdentifier())
            m_broadcaster.deny(*id);
    });
    ab->addWidget(allow);
    ab->addWidget(deny);
    ab->addStretch(1);

    m_trustedGroup = new DisclosureGroup(section);
    m_trustedGroup->setObjectName(QStringLiteral("trustedGroup"));
    PanelStyle::apply(m_trustedGroup, 11, QFont::Medium, Level::secondary);
    m_trustedRows = column(m_trustedGroup->content(), 6, 6);
    m_trustedEmpty = label(QStringLiteral("trustedEmpty"), tr("还没有允许过任何设备"),
                           m_trustedGroup->content());
    PanelStyle::apply(m_trustedEmpty, 10, QFont::Normal, Level::tertiary);
    m_trustedRows->addWidget(m_trustedEmpty);
    m_trustedMore = label(QStringLiteral("trustedMore"), {}, m_trustedGroup->content());
    PanelStyle::apply(m_trustedMore, 10, QFont::Normal, Level::tertiary);
    m_trustedMore->hide();

    l->addWidget(m_requestRow);
    l->addWidget(m_requestNote);
    l->addWidget(m_requestButtons);
    l->addWidget(m_trustedGroup);
    return section;
}

void PanelView::updateRequest()
{
    const std::optional<QString> &pending = m_broadcaster.pendingRequest();
    if (pending) {
        m_requestText->setText(tr("设备 %1 等待确认").arg(m_broadcaster.approvals().pendingName()));
        m_requestNote->setText(
                !m_broadcaster.approvals().isHolding()
                        ? tr("这台电脑上已弹出确认框。确认是你自己的手表或手机再允许；不认识就拒绝，它发的翻页指令会被忽略。")
                        : tr("确认框等一会儿再弹出，免得挡住正在放映的幻灯片；也可以在这里回答。"
                             "确认是你自己的手表或手机再允许；不认识就拒绝，它发的翻页指令会被忽略。"));
    }
    m_requestRow->setVisible(pending.has_value());
    m_requestNote->setVisible(pending.has_value());
    m_requestButtons->setVisible(pending.has_value());
}

void PanelView::updateTrustedList()
{
    const QStringList &list = m_broadcaster.trustedCentrals();
    m_trustedGroup->setTitle(tr("已允许的设备（%1）").arg(list.size()));

    // Rows may be rebuilt from inside a row's own "忘记" click, so they leave the tree now
    // and are destroyed once that click has finished.
    for (const QPointer<QWidget> &old : std::as_const(m_rowWidgets)) {
        if (!old)
            continue;
        m_trustedRows->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_rowWidgets.clear();

    m_trustedEmpty->setVisible(list.isEmpty());
    QWidget *content = m_trustedGroup->content();
    const qsizetype shown = std::min<qsizetype>(list.size(), trustedRowsShown);
    for (const QString &identifier : list.mid(0, shown)) {
        auto *r = new QWidget(content);
        r->setObjectName(QStringLiteral("trustedRow"));
        auto *rl = row(r, -1);
        auto *check = new SymbolView(Symbol::checkCircle, PanelStyle::green, 9, r);
        auto *name = new ElidedLabel(r);
        name->setObjectName(QStringLiteral("shortLabel"));
        name->setFont(PanelStyle::font(10, QFont::Normal, true));
        name->setFullText(m_broadcaster.approvals().displayName(identifier));
        QPushButton *forget = button(QStringLiteral("forgetButton"), tr("忘记"), r);
        PanelStyle::apply(forget, 10, QFont::Normal, Level::secondary);
        makePlain(forget);
        connect(forget, &QPushButton::clicked, this, [this, identifier] { m_broadcaster.forget(identifier); });
        rl->addWidget(check);
        rl->addWidget(name, 1);
        rl->addWidget(forget);
        m_trustedRows->addWidget(r);
        m_rowWidgets << r;
    }
    // Below the rows, so it moves to the end of the layout each time.
    m_trustedRows->removeWidget(m_trustedMore);
    m_trustedRows->addWidget(m_trustedMore);
    m_trustedMore->setText(tr("还有 %1 台未列出").arg(list.size() - shown));
    m_trustedMore->setVisible(list.size() > shown);
}

// ---- Trust ------------------------------------------------------------------------------

QWidget *PanelView::buildTrustSection()
{
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("trustSection"));
    auto *l = column(section, 8);

    auto *status = new QWidget(section);
    auto *sl = row(status, 5);
    m_trustIcon = new SymbolView(Symbol::warningTriangle, PanelStyle::amber, 11, status);
    m_trustIcon->setObjectName(QStringLiteral("trustIcon"));
    m_trustText = label(QStringLiteral("trustText"), {}, status);
    PanelStyle::apply(m_trustText, 11.5, QFont::Normal, Level::primary);
    sl->addWidget(m_trustIcon);
    sl->addWidget(m_trustText, 1);

    m_trustExplanation = wrappingLabel(QStringLiteral("trustExplanation"), {}, section);
    PanelStyle::apply(m_trustExplanation, 10.5, QFont::Normal, Level::secondary);

    m_trustInstruction = wrappingLabel(
        QStringLiteral("trustInstruction"),
        tr("页灵经 /dev/uinput 发出按键，需要一次性的输入权限：帮助页里有三条命令，执行后注销再登录。"
           "我们只发送翻页指令，不读取屏幕内容。"),
        section);
    PanelStyle::apply(m_trustInstruction, 10.5, QFont::Normal, Level::secondary);

    m_trustButtons = new QWidget(section);
    auto *bl = row(m_trustButtons, 8);
    QPushButton *settings = button(QStringLiteral("openSettingsButton"), tr("打开权限帮助"), m_trustButtons);
    settings->setFont(PanelStyle::font(11));
    m_helpButton = settings;
    QPushButton *reveal = button(QStringLiteral("revealButton"), tr("在文件管理器中显示"), m_trustButtons);
    reveal->setFont(PanelStyle::font(11));
    connect(settings, &QPushButton::clicked, this, [this] { m_actions.openAccessibilitySettings(); });
    connect(reveal, &QPushButton::clicked, this, [this] { m_actions.revealInFinder(); });
    bl->addWidget(settings);
    bl->addWidget(reveal);
    bl->addStretch(1);

    l->addWidget(status);
    l->addWidget(m_trustExplanation);
    l->addWidget(m_trustInstruction);
    l->addWidget(m_trustButtons);
    return section;
}

void PanelView::updateTrust()
{
    // Three honest states: every program gets the keys, X11 programs only, or none at all.
    // Only the last is a warning; the second still works and says who misses out.
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
            || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (m_trusted) {
        m_trustIcon->setSymbol(Symbol::checkCircle, PanelStyle::green);
        m_trustText->setText(tr("按键能送到所有程序"));
        m_trustExplanation->setText(tr("手表或手机上的翻页指令由这台电脑经 /dev/uinput 发给正在放映的软件。"));
    } else if (m_preflight) {
        m_trustIcon->setSymbol(Symbol::checkCircle, PanelStyle::green);
        m_trustText->setText(tr("按键只能送到 X11 程序"));
        m_trustExplanation->setText(
                wayland ? tr("没有 /dev/uinput 权限，按键经 X11 的 XTEST 发出：这个 Wayland 会话里只有 X11 程序收得到，"
                             "原生 Wayland 程序收不到。要送到所有程序，请按帮助页授予输入权限。")
                        : tr("没有 /dev/uinput 权限，按键经 X11 的 XTEST 发出：这个 X11 会话里的程序都收得到。"));
    } else {
        m_trustIcon->setSymbol(Symbol::warningTriangle, PanelStyle::amber);
        m_trustText->setText(tr("按键发不出去"));
    }
    const bool none = !m_trusted && !m_preflight;
    m_trustExplanation->setVisible(!none);
    m_trustInstruction->setVisible(none);
    // The help stays at hand while keys reach X11 programs only: one rule gives them all.
    m_trustButtons->setVisible(!m_trusted);
    if (none)
        makeProminent(m_helpButton, PanelStyle::amber);
    else
        m_helpButton->setStyleSheet({});
}

// ---- Tools ------------------------------------------------------------------------------

QWidget *PanelView::buildToolsSection()
{
    m_toolsGroup = new DisclosureGroup(this);
    m_toolsGroup->setObjectName(QStringLiteral("toolsGroup"));
    m_toolsGroup->setTitle(tr("排查工具"));
    PanelStyle::apply(m_toolsGroup, 11, QFont::Medium, Level::secondary);
    connect(m_toolsGroup, &DisclosureGroup::expandedChanged, this, [this](bool open) { m_toolsExpanded = open; });

    QWidget *content = m_toolsGroup->content();
    auto *l = column(content, 10, 6);

    auto *buttons = new QWidget(content);
    auto *bl = row(buttons, 8);
    m_testButton = button(QStringLiteral("testButton"), tr("发一次右方向键"), buttons);
    // Some styles draw a disabled button's title almost as dark as an enabled one's.
    QPalette faded = m_testButton->palette();
    faded.setColor(QPalette::Disabled, QPalette::ButtonText, PanelStyle::grey);
    m_testButton->setPalette(faded);
    QPushButton *recheck = button(QStringLiteral("recheckButton"), tr("重新检测"), buttons);
    connect(m_testButton, &QPushButton::clicked, this, &PanelView::testPress);
    connect(recheck, &QPushButton::clicked, this, &PanelView::recheck);
    bl->addWidget(m_testButton);
    bl->addWidget(recheck);
    bl->addStretch(1);

    m_testUnavailable = wrappingLabel(QStringLiteral("testUnavailable"),
                                      tr("没有能发按键的途径（既没有 /dev/uinput 权限，也没有 X11 显示），所以不能测试。"),
                                      content);
    PanelStyle::apply(m_testUnavailable, 10, QFont::Normal, Level::secondary);

    m_startAtLogin = new QCheckBox(tr("登录时启动"), content);
    m_startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
    m_startAtLogin->setFocusPolicy(Qt::NoFocus);
    // toggled, as a click and an assistive tool's toggle action both give it; the refresh
    // of its state blocks signals, so only the user switches it.
    connect(m_startAtLogin, &QCheckBox::toggled, this, &PanelView::switchStartAtLogin);
    m_startAtLoginError = wrappingLabel(QStringLiteral("startAtLoginError"), {}, content);
    PanelStyle::apply(m_startAtLoginError, 10, QFont::Normal, Level::secondary);
    m_startAtLoginError->hide();

    m_testResult = label(QStringLiteral("testResult"), {}, content);
    PanelStyle::apply(m_testResult, 10, QFont::Normal, Level::secondary);

    m_diagnostics = label(QStringLiteral("diagnostics"), {}, content);
    PanelStyle::apply(m_diagnostics, 9, QFont::Normal, Level::tertiary, true);
    m_diagnostics->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_pathLine = new PathLine(content);
    m_pathLine->setObjectName(QStringLiteral("pathLine"));
    PanelStyle::apply(m_pathLine, 9, QFont::Normal, Level::tertiary, true);

    auto *recent = new QWidget(content);
    recent->setObjectName(QStringLiteral("recentList"));
    auto *rl = column(recent, 3);
    QLabel *heading = label(QStringLiteral("recentHeading"), tr("最近指令"), recent);
    PanelStyle::apply(heading, 9.5, QFont::Medium, Level::tertiary);
    m_recentPlaceholder = label(QStringLiteral("recentPlaceholder"), tr("等待指令…"), recent);
    PanelStyle::apply(m_recentPlaceholder, 10, QFont::Normal, Level::tertiary, true);
    rl->addWidget(heading);
    rl->addWidget(m_recentPlaceholder);
    for (int i = 0; i < Broadcaster::recentLimit; ++i) {
        auto *line = new ElidedLabel(recent);
        line->setObjectName(QStringLiteral("recentRow"));
        PanelStyle::apply(line, 10, QFont::Normal, Level::secondary, true);
        line->hide();
        rl->addWidget(line);
        m_recentRows << line;
    }

    l->addWidget(buttons);
    l->addWidget(m_testUnavailable);
    l->addWidget(m_startAtLogin);
    l->addWidget(m_startAtLoginError);
    if (m_link)
        l->addWidget(new LinkSection(*m_link, content));
    l->addWidget(m_testResult);
    l->addWidget(m_diagnostics);
    l->addWidget(m_pathLine);
    l->addWidget(new Divider(content));
    l->addWidget(recent);
    return m_toolsGroup;
}

void PanelView::setToolsExpanded(bool expanded)
{
    m_toolsGroup->setExpanded(expanded);
}

void PanelView::updateTools()
{
    // Either route sends the key; only with neither is there nothing to test.
    const bool canSend = m_trusted || m_preflight;
    m_testButton->setEnabled(canSend);
    m_testButton->setToolTip(canSend ? QString() : m_testUnavailable->text());
    m_testUnavailable->setVisible(!canSend);
    m_testResult->setText(m_lastTest);
    m_testResult->setVisible(!m_lastTest.isEmpty());
    m_diagnostics->setText(tr("诊断  %1").arg(Diag::permissionFlags(m_trusted, m_preflight, u" · ")));
    m_pathLine->setFullText(m_actions.bundlePath());
}

void PanelView::updateStartAtLogin()
{
    const QSignalBlocker quiet(m_startAtLogin);
    m_startAtLogin->setChecked(m_actions.startsAtLogin());
}

void PanelView::switchStartAtLogin(bool on)
{
    const QString error = m_actions.setStartAtLogin(on);
    m_startAtLoginError->setText(error);
    m_startAtLoginError->setVisible(!error.isEmpty());
    // The box shows what is on disk, which after a failure is the state before the click.
    updateStartAtLogin();
}

void PanelView::setNoTrayNote(bool shown)
{
    m_noTrayNote->setVisible(shown);
}

void PanelView::updateRecent()
{
    const QStringList &recent = m_broadcaster.recent();
    m_recentPlaceholder->setVisible(recent.isEmpty());
    for (int i = 0; i < m_recentRows.size(); ++i) {
        ElidedLabel *line = m_recentRows[i];
        if (i < recent.size())
            line->setFullText(recent[i]);
        line->setVisible(i < recent.size());
    }
}

void PanelView::testPress()
{
    const bool posted = m_actions.testKeyPress();
    m_lastTest = posted ? tr("已发出（看前台软件有没有翻页）") : tr("没权限，没发出去");
    updateTools();
}

void PanelView::recheck()
{
    m_trusted = m_actions.isTrusted();
    m_preflight = m_actions.preflightPost();
    updateTrust();
    updateTools();
    emit trustedChanged();
    emit preflightChanged();
    m_actions.diag(QStringLiteral("手动检测  ") + Diag::permissionFlags(m_trusted, m_preflight));
    if (!m_trusted)
        m_actions.requestPostAccess();
}

// ---- Refresh ----------------------------------------------------------------------------

void PanelView::refreshPermissions()
{
    const bool trustedNow = m_actions.isTrusted();
    if (trustedNow != m_trusted)
        setTrusted(trustedNow);
    const bool preflightNow = m_actions.preflightPost();
    if (preflightNow != m_preflight)
        setPreflight(preflightNow);
}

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
    updateStartAtLogin();
    m_refresh->start();
}

void PanelView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // With the panel closed the process must stay asleep.
    m_refresh->stop();
}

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
    l->activate();
    const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(panelWidth) : l->totalSizeHint().height();
    if (h != height() || minimumHeight() != h || maximumHeight() != h)
        setFixedHeight(h);
}
