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

    // Anything missing, unreadable or not a regular file reads as off with nothing saved.
    static LinkSettings load(const QString &path = defaultPath());
    // False when the file could not be written (or is no regular file); the reason goes to
    // standard error.
    bool save(const QString &path = defaultPath()) const;
    static QString defaultPath();
};
