#include "diag/diag.h"

#include <QTime>

namespace KeyInjector {

QString timestamp()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace KeyInjector
