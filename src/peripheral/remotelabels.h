#pragma once

#include "link/remotelink.h"

#include <QString>

// How the remote's writes and the centrals are named to the user: in the recent list, the
// dialog, the panel and the log. The link itself carries none of these words.

// A command or an extras operation in the user's language.
QString label(RemoteCommand command);
QString label(RemoteExtra extra);

// The four-character name under which a central is shown to the user.
QString shortLabel(const QString &identifier);
