#include "diag/filekind.h"

#include <sys/stat.h>

namespace Diag {

QString notRegularFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory is in its place");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO is in its place");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket is in its place");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device is in its place");
    return QStringLiteral("it is not a regular file");
}

} // namespace Diag
