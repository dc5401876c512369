#pragma once

#include "app/trayrule.h"
#include "panel/systemactions.h"

#include <QDBusConnection>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <memory>

class Broadcaster;
class LinkTuning;
class PanelView;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QDBusServiceWatcher;
class StatusNotifierItem;

// The tray icon, its menu and the panel they open.
//
// The icon is the program's own StatusNotifier item whenever the session bus has a watcher
// (every Wayland tray, and most X11 panels today), and Qt's XEmbed icon on an X11 desktop
// without one. On X11 the panel is a popup at the icon that never takes the keyboard: it is
// shown without activation and closes on the next click anywhere, which it sees through a
// pointer grab. On Wayland a program cannot place its windows, so the panel is an ordinary
// window of a fixed size that the compositor places and floats.
class TrayController : public QObject
{
    Q_OBJECT

public:
    // session: where StatusNotifier watchers live; a bus that is not connected gives XEmbed only.
    TrayController(Broadcaster &broadcaster, SystemActions &actions, LinkTuning *link = nullptr,
                   const QDBusConnection &session = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~TrayController() override;

    // How long a tray host has after start before the panel opens as a window instead.
    static constexpr int noTrayGraceMs = 4000;
    // How long the menu's Allow stays disabled after a request appears, as the dialog's does.
    static constexpr int allowDelayMs = 1000;

    void openPanel();
    void closePanel();
    bool isPanelOpen() const;
    bool isPanelWindow() const { return m_windowMode; }
    // Another start asked for us, or the tray was clicked: the panel at the icon, or as a
    // window where the desktop places windows itself or there is no tray.
    void showPanel();
    // The panel as an ordinary window, with the line that explains why when there is no tray.
    void openPanelWindow();
    PanelView *panel() const { return m_panel.get(); }

    // A tray host shows the icon (a StatusNotifier host, or an XEmbed tray).
    bool isTrayShown() const;
    static QIcon icon(TrayPicture picture);
    // The state in words, for the tooltip: the first line, and what follows.
    QString toolTip() const;
    QMenu *contextMenu() const { return m_menu.get(); }

    // A question window is up: the panel must not hold the pointer, or the question could not
    // be clicked while the panel is open.
    void setQuestionOpen(bool open);
    // Questions are announced by notification (Wayland): the panel says so.
    void setQuestionsAnnounced(bool announced);

signals:
    void trayShownChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenu();
    void updateIcon();
    void updateMenu();
    void trayChanged();
    void useXEmbed(bool use);
    void activated();
    void place();
    void grabPointer(int attemptsLeft);
    void ensurePanel(bool windowMode);
    bool placesOwnWindows() const;

    Broadcaster &m_broadcaster;
    SystemActions &m_actions;
    LinkTuning *m_link;
    QDBusConnection m_session;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<QDBusServiceWatcher> m_watcherWatch;
    std::unique_ptr<QSystemTrayIcon> m_xembed;
    std::unique_ptr<PanelView> m_panel;
    QAction *m_stateLine = nullptr;
    QAction *m_requestLine = nullptr;
    QAction *m_allow = nullptr;
    QAction *m_deny = nullptr;
    QAction *m_requestSeparator = nullptr;
    QAction *m_startAtLogin = nullptr;
    QTimer m_arm;
    TrayPicture m_picture = TrayPicture::unavailable;
    bool m_questionOpen = false;
    bool m_questionsAnnounced = false;
    bool m_trayShown = false;
    QRect m_anchor;
    bool m_grabbed = false;
    bool m_windowMode = false;
};
