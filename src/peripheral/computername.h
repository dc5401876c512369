#pragma once

#include <QByteArray>
#include <QString>
#include <QSysInfo>

namespace ComputerName {

// The name the user gave the computer: the pretty host name when set, else the host name.
QString localized();

// The device-info value: spaces removed, whole characters up to 20 UTF-8 bytes; when that leaves
// nothing, the host name the same way, and "Computer" when that is empty too.
QByteArray deviceInfoValue(const QString &name, const QString &hostName = QSysInfo::machineHostName());

} // namespace ComputerName
