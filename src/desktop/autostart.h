#pragma once

#include <QString>

// Start at login: a per-user entry in $XDG_CONFIG_HOME/autostart, which the desktop reads at
// login. The program never writes it on its own; only the user's click in the panel does.
namespace Autostart {

QString entryPath();
bool isEnabled();
// The entry for the program file given (absolute), waiting for the desktop's tray.
QByteArray entry(const QString &program);
// Writes or removes the entry. Returns empty on success, else what went wrong, for the user.
QString setEnabled(bool enabled, const QString &program);

} // namespace Autostart
