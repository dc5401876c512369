#pragma once

#include <QString>

#include <sys/types.h>

// The user's settings and log tell who may control the computer and when each key was pressed:
// they are made for the user alone, whatever the umask, and one found open to others is closed.
namespace Diag {

// Makes the folder and any missing parent with mode 0700; folders already there keep theirs.
// Returns why it could not, or nothing.
QString makePrivateFolder(const QString &folder);
// Makes an empty file of the user's alone (0600) where nothing is, in a folder made as
// makePrivateFolder makes it, so that a program that writes it later keeps that mode. Something
// already there is left as it is. Returns why the folder could not be made, or nothing.
QString makePrivateFile(const QString &path);

// Takes the group's and others' bits off an open file that has any. Returns the words for the
// log when it did ("… was readable by others (mode 0644); now 0600"), or nothing.
QString closeToOthers(int fd, const QString &path);

} // namespace Diag
