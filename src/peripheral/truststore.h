#pragma once

#include "link/centralid.h"

#include <QHash>
#include <QList>
#include <QString>

// Where the trusted list lives between runs. The program keeps it in the user's settings
// (SettingsTrustStore), as text; tests hand in a store of their own.
class TrustStore
{
public:
    // The Bluetooth names the listed centrals last had: display text only, so that the panel can
    // name a device before it writes. Trust is decided by the identifier alone.
    using Names = QHash<CentralId, QString>;

    virtual ~TrustStore() = default;
    // names, when given, receives the stored names of listed centrals.
    virtual QList<CentralId> load(Names *names = nullptr) = 0;
    // Returns at once; the list may reach the disk later. Names of centrals not listed are not
    // kept.
    virtual void save(const QList<CentralId> &list, const Names &names = {}) = 0;
    // Waits until every saved list has landed (or failed): an approval just before quitting.
    virtual void flush() = 0;
};
