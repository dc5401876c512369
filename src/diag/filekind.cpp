/*
 * Decides whether a path may be read or replaced, and reads it. resolveFile follows links by hand
 * and returns a FileTarget, whose problem stays empty when the chain ends at a regular file or at
 * nothing. readRegularFile takes that target and checks the opened descriptor again, as the first
 * answer may be out of date by then. No state is kept between calls.
 */
#include "diag/filekind.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FileTarget resolveFile(const QString &start)
{
    if (start.isEmpty())
        return {start, QStringLiteral("there is no folder for it")};
    QString path = start;
    // The bound ends a loop such as a link to itself: a file behind 39 links is still found, a
    // fortieth link gives ELOOP.
    for (int links = 0; links < 40; ++links) {
        const QByteArray native = QFile::encodeName(path);
        struct stat status;
        if (::lstat(native.constData(), &status) != 0) {
            // A dangling link ends here too, with path at its missing target, so what gets made is
            // the target and the link survives.
            const int error = errno;
            // Nothing there yet: the caller makes it.
            if (error == ENOENT)
                return {path, {}};
            return {path, qt_error_string(error)};
        }
        if (S_ISREG(status.st_mode))
            return {path, {}, true, status.st_dev, status.st_ino};
        if (!S_ISLNK(status.st_mode))
            return {path, notRegularFile(status.st_mode), true};
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(native.constData(), buffer, sizeof buffer);
        // readlink cuts a long target without an error, so a full buffer counts as too long.
        if (length < 0 || size_t(length) >= sizeof buffer)
            return {path, length < 0 ? qt_error_string(errno) : qt_error_string(ENAMETOOLONG)};
        const QString target = QFile::decodeName(QByteArray(buffer, length));
        // A relative target counts from the link's own folder: /a/link to b gives /a/b.
        path =
            target.startsWith(QLatin1Char('/')) ? target : QFileInfo(path).absolutePath() + QLatin1Char('/') + target;
    }
    return {start, qt_error_string(ELOOP)};
}

std::optional<QByteArray> readRegularFile(const FileTarget &target, qint64 maxBytes)
{
    if (!target.problem.isEmpty() || !target.exists)
        return std::nullopt;
    // The target may have been swapped since it was looked at: no link is followed, a FIFO
    // does not wait for a writer, and what was opened is checked again before a byte is read.
    const int fd =
        ::open(QFile::encodeName(target.path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> content;
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= maxBytes) {
        // One byte more than allowed tells a file that grew meanwhile.
        QByteArray bytes(qsizetype(maxBytes) + 1, Qt::Uninitialized);
        qsizetype used = 0;
        for (;;) {
            const ssize_t got = ::read(fd, bytes.data() + used, size_t(bytes.size() - used));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got == 0)
                    content = bytes.left(used);
                break;
            }
            used += got;
            // With maxBytes 10 the buffer holds 11: at 11 bytes the loop must stop here, since a
            // read into no space returns 0 and would pass for the end of the file.
            if (used > maxBytes)
                break;
        }
    }
    ::close(fd);
    return content;
}

} // namespace Diag
