#pragma once

#include "peripheral/peripheralmanager.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <deque>
#include <optional>

namespace Bluez {

class AdapterWatch;

// Who a remote is, across connections and restarts: bluetoothd names a writer only by its
// device object path, which we turn into a stable identifier from the adapter's and the
// remote's addresses, along with what bluetoothd calls it and how it chose its address.
// Looked-up identities are kept until bluetoothd says they may be stale.
class CentralIdentity final : public QObject
{
    Q_OBJECT

public:
    CentralIdentity(const QDBusConnection &bus, const AdapterWatch &watch, QObject *parent = nullptr);

    // Known at once for every device bluetoothd has announced, under the name it has now; else
    // only after resolve().
    std::optional<Bt::Central> find(const QString &device) const;
    // Asks bluetoothd for the device's address unless that is already under way or queued;
    // resolved follows. A few look-ups run at a time, so strangers cannot flood the bus.
    void resolve(const QString &device);

    static constexpr int maxLookupsInFlight = 8;

    // The identifier of the remote with this address as seen from the adapter with that one;
    // none while either is unknown.
    static std::optional<CentralId> identifierFor(const QString &adapterAddress, const QString &address);

    // The object of the remote that bluetoothd has announced on the adapter in use under this
    // identifier; empty when none. A look-up: each device's identifier is made once, when it
    // first writes or is first looked for, and kept until the device changes or goes.
    QString deviceOf(const CentralId &identifier) const;

signals:
    // identified: find() now knows the device; otherwise it could not be told who it is.
    void resolved(const QString &device, bool identified);

private:
    QDBusConnection m_bus;
    const AdapterWatch &m_watch;
    void startLookup(const QString &device);
    void lookupDone(const QString &device);
    // Whether the device is one bluetoothd announced on the adapter in use.
    bool isAnnounced(const QString &device) const;
    // Both maps change together: an identity learnt, one that no longer holds, all of them.
    void remember(const QString &device, const Bt::Central &central) const;
    void erase(const QString &device) const;
    void clear();

    // device object path → identity, from the watch's table or a look-up; bounded by the
    // devices bluetoothd holds, as each one's removal clears its entry, and each name by
    // maxNameBytes
    mutable QHash<QString, Bt::Central> m_centrals;
    // identifier → device object path: the entries of m_centrals that bluetoothd announced on
    // the adapter in use
    mutable QHash<CentralId, QString> m_devices;
    QSet<QString> m_lookups;           // in flight
    std::deque<QString> m_lookupQueue; // waiting for a free slot
    QSet<QString> m_queued;
};

} // namespace Bluez
