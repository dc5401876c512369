#pragma once

#include "peripheral/linktuning.h"

#include <QString>

#include <optional>

// The low-latency choice and the range to put back, in a file of their own beside the trusted
// list ($XDG_CONFIG_HOME/Flipmote/link.conf): small, written rarely, and never in the way of
// the trusted list's own writer.
struct LinkSettings {
    LinkTuning::Choice choice = LinkTuning::Choice::off;
    std::optional<LinkRange> saved;

    // Anything missing, unreadable or not a regular file reads as off with nothing saved. The
    // file is untrusted (anything that can write the user's folder may have written it): a
    // choice or range the helper would not take is ignored, and a file open to others is closed
    // to them; note, when given, says so in one line for the log (empty when nothing was).
    static LinkSettings load(const QString &path = defaultPath(), QString *note = nullptr);
    // False when the file could not be written (or is no regular file); the reason goes to
    // standard error. The file and its folder are made for the user alone.
    bool save(const QString &path = defaultPath()) const;
    static QString defaultPath();
};
