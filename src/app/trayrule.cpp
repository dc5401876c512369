/*
 * Decides which picture the tray shows and where its panel opens. The functions only compute from
 * what they are given and keep no state; panelPosition takes an anchor such as panelAnchor
 * returns.
 */
#include "app/trayrule.h"

#include <algorithm>

TrayPicture trayPicture(const std::optional<QString> &pendingRequest, const Broadcaster::Status &status)
{
    if (pendingRequest)
        return TrayPicture::awaitingApproval;
    if (status.isConnected())
        return TrayPicture::connected;
    if (status.isReady())
        return TrayPicture::waiting;
    return TrayPicture::unavailable;
}

QRect panelAnchor(const QRect &iconGeometry, const std::optional<QPoint> &cursor, const QRect &screen)
{
    if (iconGeometry.isValid() && !iconGeometry.isEmpty())
        return iconGeometry;
    if (cursor && screen.contains(*cursor))
        return QRect(*cursor, QSize(1, 1));
    return QRect(screen.topRight(), QSize(1, 1));
}

QPoint panelPosition(const QSize &panel, const QRect &anchor, const QRect &screen)
{
    constexpr int gap = 4;
    const int minX = screen.left() + gap;
    // QRect::right() is the last pixel inside, hence the + 1. A screen from 0 to 1919 and a panel
    // 300 wide give 1616. The max covers a panel too wide for the screen: std::clamp needs its
    // lower bound not above its upper one.
    const int maxX = std::max(minX, screen.right() + 1 - gap - panel.width());
    const int x = std::clamp(anchor.center().x() - panel.width() / 2, minX, maxX);

    const int below = anchor.bottom() + 1 + gap;
    if (below + panel.height() <= screen.bottom() + 1)
        return {x, below};
    const int above = anchor.top() - gap - panel.height();
    if (above >= screen.top())
        return {x, above};
    return {x, std::max(screen.top(), screen.bottom() + 1 - panel.height())};
}
