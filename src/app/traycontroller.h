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
class PanelView;

// The tray icon and the popup panel it opens. The panel never takes the keyboard: it is shown
// without activation and closes on the next click anywhere, which it sees through a pointer grab.
class TrayController : public QObject
{
    Q_OBJECT

public:
    TrayController(Broadcaster &broadcaster, SystemActions &actions, QObject *parent = nullptr);
    ~TrayController() override;

    void openPanel();
    void closePanel();
    bool isPanelOpen() const;
    PanelView *panel() const { return m_panel.get(); }
    QSystemTrayIcon &trayIcon() { return m_tray; }

    static QIcon icon(TrayPicture picture);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateIcon();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void place();
    void grabPointer(int attemptsLeft);

    Broadcaster &m_broadcaster;
    SystemActions &m_actions;
    QSystemTrayIcon m_tray;
    std::unique_ptr<PanelView> m_panel;
    TrayPicture m_picture = TrayPicture::idle;
    QRect m_anchor;
    bool m_grabbed = false;
};
