#pragma once

#include <QStringList>

// The trusted list in the user's settings (organisation and application "Flipmote").
namespace TrustSettings {

inline constexpr const char key[] = "flipmote.trustedCentrals";

// A missing, unreadable or wrongly typed value gives an empty list.
QStringList load();
// Replaces the stored list; the file is replaced atomically.
void save(const QStringList &list);

} // namespace TrustSettings
