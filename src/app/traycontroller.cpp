#include "app/traycontroller.h"

#include "app/statusnotifieritem.h"
#include "panel/panelview.h"
#include "peripheral/broadcaster.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

QString resourceFor(TrayPicture picture)
{
    switch (picture) {
    case TrayPicture::awaitingApproval:
        return QStringLiteral(":/tray/icons/tray-pending.svg");
    case TrayPicture::connected:
        return QStringLiteral(":/tray/icons/tray-connected.svg");
    case TrayPicture::waiting:
        return QStringLiteral(":/tray/icons/tray-idle.svg");
    case TrayPicture::unavailable:
        return QStringLiteral(":/tray/icons/tray-unavailable.svg");
    }
    return {};
}

QScreen *screenFor(const QPoint &point)
{
    if (QScreen *s = QGuiApplication::screenAt(point))
        return s;
    return QGuiApplication::primaryScreen();
}

} // namespace

QIcon TrayController::icon(TrayPicture picture)
{
    static QHash<int, QIcon> cache;
    auto it = cache.constFind(int(picture));
    if (it != cache.constEnd())
        return *it;
    // Rendered here at the sizes tray hosts ask for, so no icon-engine plugin is needed.
    QSvgRenderer renderer(resourceFor(picture));
    QIcon result;
    for (const int side : {16, 20, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        result.addPixmap(pixmap);
    }
    cache.insert(int(picture), result);
    return result;
}

TrayController::TrayController(Broadcaster &broadcaster, SystemActions &actions, LinkTuning *link,
                               const QDBusConnection &session, QObject *parent)
    : QObject(parent), m_broadcaster(broadcaster), m_actions(actions), m_link(link), m_session(session)
{
    m_picture = trayPicture(m_broadcaster.pendingRequest(), m_broadcaster.status());
    buildMenu();

    m_arm.setSingleShot(true);
    m_arm.setInterval(allowDelayMs);
    connect(&m_arm, &QTimer::timeout, this, &TrayController::updateMenu);

    // Only what the picture, the tooltip and the menu show: not every recent line, which comes
    // with every key.
    connect(&m_broadcaster, &Broadcaster::statusChanged, this, &TrayController::updateIcon);
    connect(&m_broadcaster, &Broadcaster::pendingRequestChanged, this, [this] {
        // A new request's Allow waits, as the dialog's does, so a click meant for the line
        // above it cannot allow a device that just appeared there.
        m_arm.start();
        updateIcon();
    });

    if (m_session.isConnected()) {
        m_item = std::make_unique<StatusNotifierItem>(m_session, *m_menu);
        m_item->setTitle(tr("页灵"));
        connect(m_item.get(), &StatusNotifierItem::activated, this, &TrayController::activated);
        connect(m_item.get(), &StatusNotifierItem::contextMenuRequested, this, [this](const QPoint &at) {
            // Hosts draw the exported menu themselves; one that asks us can only be served
            // where a program may place a popup.
            if (placesOwnWindows())
                m_menu->popup(at);
        });
        connect(m_item.get(), &StatusNotifierItem::shownChanged, this, &TrayController::trayChanged);
        m_watcherWatch = std::make_unique<QDBusServiceWatcher>(StatusNotifierItem::watcherService, m_session,
                                                               QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_watcherWatch.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &owner) { useXEmbed(owner.isEmpty()); });
    }
    const bool watcher = m_session.isConnected()
                         && m_session.interface()->isServiceRegistered(StatusNotifierItem::watcherService).value();
    useXEmbed(!watcher);
    updateIcon();

    // A desktop with no tray at all (stock GNOME) would otherwise show nothing of the program.
    QTimer::singleShot(noTrayGraceMs, this, [this] {
        if (!isTrayShown())
            openPanelWindow();
    });
}

TrayController::~TrayController()
{
    closePanel();
}

void TrayController::buildMenu()
{
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    // The menu is all some trays show (a left click opens it): the state and the waiting
    // request are in it, not only in the panel.
    m_stateLine = m_menu->addAction(QString());
    m_stateLine->setObjectName(QStringLiteral("stateLine"));
    m_stateLine->setEnabled(false);
    m_requestLine = m_menu->addAction(QString());
    m_requestLine->setObjectName(QStringLiteral("requestLine"));
    m_requestLine->setEnabled(false);
    m_allow = m_menu->addAction(tr("允许"));
    m_allow->setObjectName(QStringLiteral("menuAllowAction"));
    m_deny = m_menu->addAction(tr("拒绝"));
    m_deny->setObjectName(QStringLiteral("menuDenyAction"));
    // Each answers the request the line above names, whatever came since the menu was opened.
    connect(m_allow, &QAction::triggered, this, [this] {
        if (const auto &id = m_broadcaster.approvals().pendingIdentifier(); id && !m_arm.isActive())
            m_broadcaster.approve(*id);
    });
    connect(m_deny, &QAction::triggered, this, [this] {
        if (const auto &id = m_broadcaster.approvals().pendingIdentifier())
            m_broadcaster.deny(*id);
    });
    m_requestSeparator = m_menu->addSeparator();
    m_menu->addSeparator();
    QAction *open = m_menu->addAction(tr("打开面板"));
    open->setObjectName(QStringLiteral("openPanelAction"));
    connect(open, &QAction::triggered, this, [this] { showPanel(); });
    m_startAtLogin = m_menu->addAction(tr("登录时启动"));
    m_startAtLogin->setObjectName(QStringLiteral("startAtLoginAction"));
    m_startAtLogin->setCheckable(true);
    connect(m_startAtLogin, &QAction::triggered, this, [this](bool on) {
        const QString error = m_actions.setStartAtLogin(on);
        if (!error.isEmpty() && m_xembed)
            m_xembed->showMessage(tr("页灵"), error, QSystemTrayIcon::Warning);
        updateMenu();
    });
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(tr("退出"));
    quit->setObjectName(QStringLiteral("quitAction"));
    connect(quit, &QAction::triggered, this, [this] { m_actions.quit(); });
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::updateMenu);
    updateMenu();
}

void TrayController::updateMenu()
{
    m_stateLine->setText(m_broadcaster.status().text());
    const bool pending = m_broadcaster.pendingRequest().has_value();
    m_requestLine->setText(pending ? tr("设备 %1 等待确认").arg(m_broadcaster.approvals().pendingName()) : QString());
    for (QAction *a : {m_requestLine, m_allow, m_deny, m_requestSeparator})
        a->setVisible(pending);
    m_allow->setEnabled(pending && !m_arm.isActive());
    m_startAtLogin->setChecked(m_actions.startsAtLogin());
}

bool TrayController::placesOwnWindows() const
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void TrayController::useXEmbed(bool use)
{
    // Never both: a desktop that has a StatusNotifier watcher and an XEmbed tray would show two.
    use = use && placesOwnWindows();
    if (use == bool(m_xembed))
        return;
    if (use) {
        // Made only while no watcher is on the bus, so Qt settles on XEmbed for this icon.
        m_xembed = std::make_unique<QSystemTrayIcon>(icon(m_picture));
        m_xembed->setToolTip(toolTip());
        m_xembed->setContextMenu(m_menu.get());
        connect(m_xembed.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A double click also reports Trigger for its first press; reacting to both would reopen.
            if (reason == QSystemTrayIcon::Trigger)
                activated();
        });
        // Shown even without a tray: Qt embeds the icon once one appears.
        m_xembed->show();
    } else {
        m_xembed.reset();
    }
    trayChanged();
}

bool TrayController::isTrayShown() const
{
    if (m_item && m_item->isShown())
        return true;
    return m_xembed && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayController::trayChanged()
{
    const bool shown = isTrayShown();
    if (shown != m_trayShown) {
        m_trayShown = shown;
        emit trayShownChanged(shown);
    }
    if (!m_panel || !m_windowMode)
        return;
    // The window stood in for a missing tray; now that there is one, the icon takes over.
    if (shown && m_panel->isVisible() && m_panel->property("noTray").toBool()) {
        m_panel->setProperty("noTray", false);
        m_panel->setNoTrayNote(false);
        closePanel();
        return;
    }
    if (!shown && m_xembed && m_panel->isVisible())
        QTimer::singleShot(1000, this, &TrayController::trayChanged);
}

void TrayController::setQuestionOpen(bool open)
{
    m_questionOpen = open;
    if (open && m_grabbed) {
        if (QWindow *window = m_panel->windowHandle())
            window->setMouseGrabEnabled(false);
        m_grabbed = false;
    }
}

void TrayController::setQuestionsAnnounced(bool announced)
{
    m_questionsAnnounced = announced;
    if (m_panel)
        m_panel->setQuestionsAnnounced(announced);
}

QString TrayController::toolTip() const
{
    const Broadcaster::Status &status = m_broadcaster.status();
    QString text = tr("页灵：%1").arg(status.text());
    if (m_broadcaster.pendingRequest())
        text += QLatin1Char('\n') + tr("设备 %1 等待确认").arg(m_broadcaster.approvals().pendingName());
    else if (const QString hint = status.hint(); !hint.isEmpty())
        text += QLatin1Char('\n') + hint;
    return text;
}

void TrayController::updateIcon()
{
    const QString tip = toolTip();
    const TrayPicture picture = trayPicture(m_broadcaster.pendingRequest(), m_broadcaster.status());
    const bool newPicture = picture != m_picture;
    m_picture = picture;
    if (m_xembed) {
        if (m_xembed->toolTip() != tip)
            m_xembed->setToolTip(tip);
        if (newPicture)
            m_xembed->setIcon(icon(picture));
    }
    if (m_item) {
        const qsizetype cut = tip.indexOf(QLatin1Char('\n'));
        m_item->setToolTip(tip.left(cut), cut < 0 ? QString() : tip.mid(cut + 1));
        if (newPicture || m_item->pixmaps().isEmpty())
            m_item->setIcon(icon(picture));
        m_item->setNeedsAttention(m_broadcaster.pendingRequest().has_value());
    }
    updateMenu();
}

void TrayController::activated()
{
    if (!placesOwnWindows()) {
        // Where windows are placed by the desktop, a click brings the panel up, never away.
        showPanel();
        return;
    }
    if (isPanelOpen())
        closePanel();
    else
        openPanel();
}

bool TrayController::isPanelOpen() const
{
    return m_panel && m_panel->isVisible();
}

void TrayController::ensurePanel(bool windowMode)
{
    if (!m_panel) {
        m_panel = std::make_unique<PanelView>(m_broadcaster, m_actions, m_link);
        m_panel->setQuestionsAnnounced(m_questionsAnnounced);
        m_panel->installEventFilter(this);
    } else if (m_windowMode == windowMode) {
        return;
    } else {
        closePanel();
    }
    m_windowMode = windowMode;
    if (windowMode) {
        m_panel->setWindowFlags(Qt::Window);
        m_panel->setAttribute(Qt::WA_ShowWithoutActivating, false);
    } else {
        // Override-redirect like a menu, so no window manager gives it focus or moves it.
        m_panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
        m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    }
}

void TrayController::showPanel()
{
    if (placesOwnWindows() && isTrayShown())
        openPanel();
    else
        openPanelWindow();
}

void TrayController::openPanelWindow()
{
    ensurePanel(true);
    const bool noTray = !isTrayShown();
    m_panel->setProperty("noTray", noTray);
    m_panel->setNoTrayNote(noTray);
    m_panel->setWindowTitle(tr("页灵"));
    // A Wayland client cannot raise its own window: asked for again while it is behind other
    // windows, the panel is mapped anew, and the compositor puts a new window in front.
    if (!placesOwnWindows() && m_panel->isVisible() && !m_panel->isActiveWindow())
        m_panel->hide();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    if (noTray && m_xembed)
        QTimer::singleShot(1000, this, &TrayController::trayChanged);
}

void TrayController::openPanel()
{
    ensurePanel(false);
    const QPoint cursor = QCursor::pos();
    const QRect icon = m_xembed ? m_xembed->geometry() : QRect();
    const QPoint probe = icon.isValid() && !icon.isEmpty() ? icon.center() : cursor;
    const QRect screen = screenFor(probe)->geometry();
    m_anchor =
        panelAnchor(icon, QGuiApplication::screenAt(cursor) ? std::optional<QPoint>(cursor) : std::nullopt, screen);
    place();
    m_panel->show();
    m_panel->raise();
    grabPointer(5);
}

void TrayController::grabPointer(int attemptsLeft)
{
    if (!isPanelOpen() || m_grabbed || m_questionOpen || m_windowMode)
        return;
    QWindow *window = m_panel->windowHandle();
    m_grabbed = window && window->setMouseGrabEnabled(true);
    // The grab needs a mapped window; right after show() the server may not have mapped it yet.
    if (!m_grabbed && attemptsLeft > 0)
        QTimer::singleShot(30, this, [this, attemptsLeft] { grabPointer(attemptsLeft - 1); });
}

void TrayController::closePanel()
{
    if (!m_panel)
        return;
    if (m_grabbed) {
        if (QWindow *window = m_panel->windowHandle())
            window->setMouseGrabEnabled(false);
        m_grabbed = false;
    }
    m_panel->hide();
}

void TrayController::place()
{
    const QRect screen = screenFor(m_anchor.center())->availableGeometry();
    m_panel->move(panelPosition(m_panel->size(), m_anchor, screen));
}

bool TrayController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_panel.get())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (m_windowMode)
            break;
        // Under the grab, a press anywhere else arrives here, outside the panel's rectangle.
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_panel->rect().contains(mouse->position().toPoint())) {
            closePanel();
            // A right click on the icon was meant for its menu: the same click shows it.
            const QPoint global = mouse->globalPosition().toPoint();
            if (mouse->button() == Qt::RightButton && m_xembed && m_xembed->geometry().contains(global))
                m_menu->popup(global);
            return true;
        }
        break;
    }
    case QEvent::Resize:
        // Opening a section grows the panel; it stays attached to its anchor.
        if (m_panel->isVisible() && !m_windowMode)
            place();
        break;
    case QEvent::Hide:
        m_grabbed = false;
        break;
    default:
        break;
    }
    return false;
}
