#pragma once

#include "app/trayrule.h"
#include "panel/systemactions.h"

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

#include <memory>

class Broadcaster;
class LinkTuning;
class PanelView;
class QAction;
class QMenu;

// The tray icon and the popup panel it opens. The panel never takes the keyboard: it is shown
// without activation and closes on the next click anywhere, which it sees through a pointer grab.
class TrayController : public QObject
{
    Q_OBJECT

public:
    TrayController(Broadcaster &broadcaster, SystemActions &actions, LinkTuning *link = nullptr,
                   QObject *parent = nullptr);
    ~TrayController() override;

    // How long a tray host has after start before the panel opens as a window instead.
    static constexpr int noTrayGraceMs = 4000;

    void openPanel();
    void closePanel();
    bool isPanelOpen() const;
    bool isPanelWindow() const { return m_windowMode; }
    // Another start asked for us: the panel at the icon, or as a window where there is no tray.
    void showPanel();
    // The panel as an ordinary window, with the line that explains why.
    void openPanelWindow();
    PanelView *panel() const { return m_panel.get(); }
    QSystemTrayIcon &trayIcon() { return m_tray; }

    static QIcon icon(TrayPicture picture);
    // The state in words, for the tooltip.
    QString toolTip() const;
    QMenu *contextMenu() const { return m_menu.get(); }

    // A question window is up: the panel must not hold the pointer, or the question could not
    // be clicked while the panel is open.
    void setQuestionOpen(bool open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateIcon();
    void updateMenu();
    void watchForTray();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void place();
    void grabPointer(int attemptsLeft);
    void ensurePanel(bool windowMode);

    Broadcaster &m_broadcaster;
    SystemActions &m_actions;
    LinkTuning *m_link;
    QSystemTrayIcon m_tray;
    std::unique_ptr<PanelView> m_panel;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_startAtLogin = nullptr;
    TrayPicture m_picture = TrayPicture::unavailable;
    bool m_questionOpen = false;
    QRect m_anchor;
    bool m_grabbed = false;
    bool m_windowMode = false;
};
