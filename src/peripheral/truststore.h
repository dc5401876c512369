#pragma once

#include "link/centralid.h"

#include <QList>

// Where the trusted list lives between runs. The program keeps it in the user's settings
// (SettingsTrustStore), as text; tests hand in a store of their own.
class TrustStore
{
public:
    virtual ~TrustStore() = default;
    virtual QList<CentralId> load() = 0;
    // Returns at once; the list may reach the disk later.
    virtual void save(const QList<CentralId> &list) = 0;
    // Waits until every saved list has landed (or failed): an approval just before quitting.
    virtual void flush() = 0;
};
