#pragma once

#include "peripheral/broadcaster.h"

#include <QRect>
#include <QSize>

#include <optional>

// The tray picture for a state: a waiting approval outranks a connection; remotes that cannot
// reach us (no Bluetooth, still starting) look different from waiting for one.
enum class TrayPicture { awaitingApproval, connected, waiting, unavailable };

TrayPicture trayPicture(const std::optional<QString> &pendingRequest, const Broadcaster::Status &status);

// Where the panel opens. The anchor is the icon when its geometry is known (XEmbed), else the
// cursor when it is on a screen (StatusNotifierItem gives no geometry), else the screen's top right.
QRect panelAnchor(const QRect &iconGeometry, const std::optional<QPoint> &cursor, const QRect &screen);
// Under the anchor and centred on it, kept on the screen; above it when there is no room below.
QPoint panelPosition(const QSize &panel, const QRect &anchor, const QRect &screen);
