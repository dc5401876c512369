#include "app/traycontroller.h"

#include "panel/panelview.h"
#include "peripheral/broadcaster.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>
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

TrayController::TrayController(Broadcaster &broadcaster, SystemActions &actions, LinkTuning *link, QObject *parent)
    : QObject(parent), m_broadcaster(broadcaster), m_actions(actions), m_link(link)
{
    m_picture = trayPicture(m_broadcaster.pendingRequest(), m_broadcaster.status());
    m_tray.setIcon(icon(m_picture));
    m_tray.setToolTip(toolTip());

    // What a right click on a tray icon offers on Linux desktops.
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    QAction *open = m_menu->addAction(tr("打开面板"));
    open->setObjectName(QStringLiteral("openPanelAction"));
    connect(open, &QAction::triggered, this, [this] { showPanel(); });
    m_startAtLogin = m_menu->addAction(tr("登录时启动"));
    m_startAtLogin->setObjectName(QStringLiteral("startAtLoginAction"));
    m_startAtLogin->setCheckable(true);
    connect(m_startAtLogin, &QAction::triggered, this, [this](bool on) {
        const QString error = m_actions.setStartAtLogin(on);
        if (!error.isEmpty())
            m_tray.showMessage(tr("页灵"), error, QSystemTrayIcon::Warning);
        updateMenu();
    });
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(tr("退出"));
    quit->setObjectName(QStringLiteral("quitAction"));
    connect(quit, &QAction::triggered, this, [this] { m_actions.quit(); });
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::updateMenu);
    updateMenu();
    m_tray.setContextMenu(m_menu.get());

    connect(&m_tray, &QSystemTrayIcon::activated, this, &TrayController::activated);
    // Only what the picture and the tooltip show: not every recent line, which comes with every key.
    connect(&m_broadcaster, &Broadcaster::statusChanged, this, &TrayController::updateIcon);
    connect(&m_broadcaster, &Broadcaster::pendingRequestChanged, this, &TrayController::updateIcon);
    // Shown even without a tray host: Qt embeds the icon once one appears.
    m_tray.show();
    // A desktop with no tray at all (stock GNOME) would otherwise show nothing of the program.
    QTimer::singleShot(noTrayGraceMs, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            openPanelWindow();
    });
}

void TrayController::updateMenu()
{
    m_startAtLogin->setChecked(m_actions.startsAtLogin());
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

void TrayController::setQuestionOpen(bool open)
{
    m_questionOpen = open;
    if (open && m_grabbed) {
        if (QWindow *window = m_panel->windowHandle())
            window->setMouseGrabEnabled(false);
        m_grabbed = false;
    }
}

void TrayController::watchForTray()
{
    // The note says there is no tray; once one appears (a host started late, an extension
    // was switched on) it would mislead.
    if (!m_panel || !m_windowMode)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_panel->setNoTrayNote(false);
        return;
    }
    QTimer::singleShot(1000, this, &TrayController::watchForTray);
}

TrayController::~TrayController()
{
    closePanel();
}

void TrayController::updateIcon()
{
    const QString tip = toolTip();
    if (m_tray.toolTip() != tip)
        m_tray.setToolTip(tip);
    const TrayPicture picture = trayPicture(m_broadcaster.pendingRequest(), m_broadcaster.status());
    if (picture == m_picture)
        return;
    m_picture = picture;
    m_tray.setIcon(icon(picture));
}

void TrayController::activated(QSystemTrayIcon::ActivationReason reason)
{
    // A double click also reports Trigger for its first press; reacting to both would reopen.
    if (reason != QSystemTrayIcon::Trigger)
        return;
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
        m_panel->installEventFilter(this);
    } else if (m_windowMode == windowMode) {
        return;
    } else {
        closePanel();
    }
    m_windowMode = windowMode;
    m_panel->setNoTrayNote(windowMode && !QSystemTrayIcon::isSystemTrayAvailable());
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
    if (QSystemTrayIcon::isSystemTrayAvailable())
        openPanel();
    else
        openPanelWindow();
}

void TrayController::openPanelWindow()
{
    ensurePanel(true);
    watchForTray();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void TrayController::openPanel()
{
    ensurePanel(false);
    const QPoint cursor = QCursor::pos();
    const QRect icon = m_tray.geometry();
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
    if (!isPanelOpen() || m_grabbed || m_questionOpen)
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
        // Under the grab, a press anywhere else arrives here, outside the panel's rectangle.
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_panel->rect().contains(mouse->position().toPoint())) {
            closePanel();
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
