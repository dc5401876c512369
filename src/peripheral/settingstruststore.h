#pragma once

#include "peripheral/truststore.h"

#include <memory>

namespace Diag {
class Log;
}

// The trusted list in the user's settings (organisation and application "Flipmote"):
// $XDG_CONFIG_HOME/Flipmote/Flipmote.conf in QSettings' native format, under key. The program
// makes one, at start; its file's place is fixed then.
class SettingsTrustStore final : public TrustStore
{
public:
    static constexpr const char key[] = "flipmote.trustedCentrals";
    // The names, in the same order as the identifiers under key, "" for a central with none.
    // A separate key, so that a file written before names were kept loads as it did, and one
    // whose names do not match its list in length loads without names.
    static constexpr const char namesKey[] = "flipmote.trustedCentralNames";
    // Far more than the longest list the program would write (50,000 entries take under 2 MiB):
    // a larger file is not the program's, and reading it whole could take seconds and gigabytes.
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;

    // The user's settings file, as the environment names it now; other things the program
    // remembers between runs live there too.
    static QString settingsPath();

    // A file found open to others is closed to them, and the log, when given, hears of it; it
    // is not owned and outlives the store.
    explicit SettingsTrustStore(Diag::Log *log = nullptr);
    // Returns at once: a list still on its way is written by the worker, which then ends.
    ~SettingsTrustStore() override;
    SettingsTrustStore(const SettingsTrustStore &) = delete;
    SettingsTrustStore &operator=(const SettingsTrustStore &) = delete;

    // Each entry is stored as its text (CentralId::text), in order. A missing, unreadable or
    // wrongly typed value gives an empty list, and so does anything in
    // the file's place that is not a regular file or a link to one. A file that cannot be read,
    // or is larger than maxBytes, is told once on standard error and is not replaced by later
    // saves, which would lose what it holds. A save still on its way is awaited. A file open to
    // others is closed to them.
    // Names longer than a Bluetooth name can be are cut to its length.
    QList<CentralId> load(Names *names = nullptr) override;
    // Hands the list to the settings writer and returns at once; a list still waiting there is
    // replaced, not written first. The file is replaced atomically, or through a link its
    // target; a new file is the user's alone (0600, in a folder made 0700). A failure is told once on standard error (category flipmote.trust), not at every
    // save.
    void save(const QList<CentralId> &list, const Names &names = {}) override;
    // Waits at most five seconds.
    void flush() override;
    // Waits at most timeoutMs until every saved list is written or has failed; false if not.
    bool waitForSaves(int timeoutMs);

private:
    class Writer;
    std::shared_ptr<Writer> m_writer;
    Diag::Log *m_log;
};
