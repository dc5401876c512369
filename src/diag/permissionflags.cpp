#include "diag/diag.h"

namespace Diag {

namespace {

QLatin1StringView flagText(bool value)
{
    return value ? QLatin1StringView("true") : QLatin1StringView("false");
}

} // namespace

QString permissionFlags(bool trusted, bool preflight, QStringView separator)
{
    QString text;
    // Made on every tap, on the calling thread: one allocation, with room for the key the tap
    // line adds.
    text.reserve(48 + separator.size());
    // Named after the two routes a key can take here: the uinput keyboard and X11's XTEST.
    text.append(QLatin1StringView("uinput="))
        .append(flagText(trusted))
        .append(separator)
        .append(QLatin1StringView("XTEST="))
        .append(flagText(preflight));
    return text;
}

} // namespace Diag
