#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// The checks every file the program reads or replaces in the user's folders goes through: the
// user, another program or a crash may have left anything in its place, and opening a FIFO or a
// device, or reading a link to one, can block or never end.
namespace Diag {

// Why a path that is not a regular file is left alone, in the words the program's warnings use.
QString notRegularFile(mode_t mode);

// A path with its chain of links followed to where it ends, as reading and replacing it may
// touch it: a link survives a save and only its target is replaced.
struct FileTarget {
    QString path;    // the path itself, or where its chain of links ends
    QString problem; // why it must not be read or replaced; empty when it may
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};
// Anything but a regular file or nothing at all has a problem; nothing there yet has none.
FileTarget resolveFile(const QString &path);

// The bytes of a regular file of at most maxBytes, read without anything that can block;
// nothing when the target is not such a file (any more), cannot be read or is larger.
std::optional<QByteArray> readRegularFile(const FileTarget &target, qint64 maxBytes);

} // namespace Diag
