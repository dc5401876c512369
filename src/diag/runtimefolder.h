#pragma once

#include <QString>

// The folder for any file the program must make for the moment: one that only this user can
// write in, so another user can neither read nor replace what it puts there.
namespace Diag {

struct RuntimeFolder {
    QString path; // empty: no private folder could be found or made
    QString note; // when the path is not $XDG_RUNTIME_DIR: why, and what is used instead
};

// The longest name the program gives a file there (its socket's, "flipmote.socket"): a folder
// whose path leaves no room for it in a socket address (108 bytes) cannot be used.
constexpr qsizetype longestNameInRuntimeFolder = 15;

// $XDG_RUNTIME_DIR when it is private and short enough; else <temporary folder>/flipmote-<uid>, made with mode
// 0700; else <cache folder>/Flipmote/runtime. A folder is private when it is a folder (not a
// link), owned by this user and writable by no one else; one that is not is never used, and
// never changed.
RuntimeFolder runtimeFolder();

// Why a folder is not private in that sense; empty when it is.
QString notPrivate(const QString &folder);

} // namespace Diag
