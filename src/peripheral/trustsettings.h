#pragma once

#include <QStringList>

// The trusted list in the user's settings (organisation and application "Flipmote"):
// $XDG_CONFIG_HOME/Flipmote/Flipmote.conf in QSettings' native format.
namespace TrustSettings {

inline constexpr const char key[] = "flipmote.trustedCentrals";

// A missing, unreadable or wrongly typed value gives an empty list, and so does anything in the
// file's place that is not a regular file or a link to one. A file that cannot be read is told
// once on standard error and is not replaced by later saves, which would lose what it holds.
// A save still on its way is awaited.
QStringList load();
// Hands the list to the settings writer and returns at once; a list still waiting there is
// replaced, not written first. The file is replaced atomically, or through a link its target.
// A failure is told once on standard error (category flipmote.trust), not at every save.
void save(const QStringList &list);
// Waits at most timeoutMs until every saved list is written or has failed; false if not.
bool flush(int timeoutMs = 5000);

} // namespace TrustSettings
