#pragma once

#include <QByteArray>
#include <QString>

namespace ComputerName {

// The name the user gave the computer: the pretty host name when set, else the host name.
QString localized();

// The device-info value: spaces removed, whole characters up to 20 UTF-8 bytes, "Mac" if empty.
QByteArray deviceInfoValue(const QString &name);

} // namespace ComputerName
