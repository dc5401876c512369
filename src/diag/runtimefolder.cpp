#include "diag/runtimefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Diag {

namespace {

// Why a socket in the folder could not be named; empty when it could.
QString tooLongForASocket(const QString &folder)
{
    const qsizetype length = QFile::encodeName(folder).size() + 1 + longestNameInRuntimeFolder;
    if (length < qsizetype(sizeof(sockaddr_un::sun_path)))
        return {};
    return QStringLiteral("its path is too long for a socket address (%1 bytes with the socket's name, at most %2)")
        .arg(length)
        .arg(sizeof(sockaddr_un::sun_path) - 1);
}

// Made with mode 0700 when missing; the parent folders as any folder of the user's.
QString makePrivate(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        if (error != ENOENT || !QDir().mkpath(QFileInfo(folder).absolutePath()))
            return qt_error_string(error);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return qt_error_string(errno);
    }
    return notPrivate(folder);
}

} // namespace

QString notPrivate(const QString &folder)
{
    struct stat status;
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return qt_error_string(errno);
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("it is a link");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("it is not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user %1").arg(status.st_uid);
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others may write in it (mode %1)").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

RuntimeFolder runtimeFolder()
{
    QString note;
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) {
        QString problem = tooLongForASocket(xdg);
        if (problem.isEmpty())
            problem = notPrivate(xdg);
        if (problem.isEmpty())
            return {xdg, {}};
        note = QStringLiteral("XDG_RUNTIME_DIR %1 is not used: %2").arg(xdg, problem);
    } else {
        note = QStringLiteral("XDG_RUNTIME_DIR is not set");
    }
    // A fixed name in the shared temporary folder is free for anyone to take first; one taken by
    // someone else is refused above, and the user's own cache folder is the last resort.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString candidates[]{
        QDir::tempPath() + QStringLiteral("/flipmote-") + QString::number(::geteuid()),
        cache.isEmpty() ? QString() : cache + QStringLiteral("/Flipmote/runtime"),
    };
    for (const QString &folder : candidates) {
        if (folder.isEmpty())
            continue;
        QString problem = tooLongForASocket(folder);
        if (problem.isEmpty())
            problem = makePrivate(folder);
        if (problem.isEmpty())
            return {folder, note + QStringLiteral("; using ") + folder};
        note += QStringLiteral("; %1 is not used: %2").arg(folder, problem);
    }
    return {{}, note + QStringLiteral("; there is no private folder")};
}

} // namespace Diag
