/*
 * Creates folders and files for their owner alone, and narrows the mode of a file already open.
 * makePrivateFile runs makePrivateFolder on the parent before creating anything, while
 * closeToOthers works on the caller's descriptor, which stays open.
 */
#include "diag/privatefile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Diag {

QString makePrivateFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QStringLiteral("there is no folder for it");
    // Parent first, so that every folder this makes is made 0700 by mkdir itself, never widened
    // for a moment and narrowed after.
    const QStringList parts = folder.split(QLatin1Char('/'));
    QString path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            path += QLatin1Char('/');
        path += parts[i];
        // "/a//b" splits into "", "a", "", "b"; an empty part adds only its slash to the path and
        // names no folder to make.
        if (parts[i].isEmpty() || parts[i] == QLatin1StringView("."))
            continue;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        return qt_error_string(errno);
    }
    struct stat status;
    // EEXIST passes above whatever holds the name, so the kind is checked here; stat follows
    // links, so a link to a folder is accepted.
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return qt_error_string(errno);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("it is not a folder");
    return {};
}

QString closeToOthers(int fd, const QString &path)
{
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 077) == 0)
        return {};
    const mode_t was = status.st_mode & 07777;
    // 0644 becomes 0600 and 0750 becomes 0700.
    const mode_t now = was & ~mode_t(077);
    if (::fchmod(fd, now) != 0)
        return QStringLiteral("%1 is open to others (mode %2) and cannot be closed to them: %3")
            .arg(path)
            .arg(was, 4, 8, QLatin1Char('0'))
            .arg(qt_error_string(errno));
    return QStringLiteral("%1 was open to others (mode %2); now %3")
        .arg(path)
        .arg(was, 4, 8, QLatin1Char('0'))
        .arg(now, 4, 8, QLatin1Char('0'));
}

QString makePrivateFile(const QString &path)
{
    if (const QString problem = makePrivateFolder(QFileInfo(path).absolutePath()); !problem.isEmpty())
        return problem;
    // O_EXCL fails when the name is taken, even by a link, so existing content is never touched;
    // the result does not tell whether a file was made.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return {};
}

} // namespace Diag
