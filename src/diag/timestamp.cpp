#include "diag/diag.h"

#include <QTime>

#include <cstdio>

namespace Diag {

QString timestamp()
{
    // Not QTime::toString: it parses its pattern through the calendar on every call, and every
    // key press stamps a line of the recent list.
    const QTime now = QTime::currentTime();
    char text[48]; // room for any int, so nothing is ever cut
    const int n =
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", now.hour(), now.minute(), now.second(), now.msec());
    return QString::fromLatin1(text, n);
}

} // namespace Diag
