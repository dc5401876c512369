#pragma once

#include "bluez/bluezbus.h"
#include "peripheral/peripheralmanager.h"

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

namespace Bluez {

// Follows bluetoothd on the bus and picks the adapter we serve from; its view of both is
// what the manager state (Bt::ManagerState) reports.
class AdapterWatch final : public QObject
{
    Q_OBJECT

public:
    explicit AdapterWatch(const QDBusConnection &bus, QObject *parent = nullptr);

    // The unique bus name of bluetoothd, empty while it is not running.
    QString owner() const { return m_owner; }
    // Bumped whenever bluetoothd comes or goes, so replies from an earlier one can be told apart.
    quint64 epoch() const { return m_epoch; }
    // The object path of the adapter in use, empty when there is none.
    QString adapter() const { return m_adapter; }
    QString adapterAddress() const { return m_adapters.value(m_adapter).address; }

    // Whether bluetoothd currently offers an adapter at this path.
    bool hasAdapter(const QString &path) const { return m_adapters.contains(path); }

    struct Adapter {
        QSet<QString> interfaces;
        QString address;
        bool powered = false;
    };
    // The adapter to serve from: the one with the preferred address when it is there, else the
    // current one while it lasts, else the first suitable one by path. Empty when none will do.
    static QString pick(const QMap<QString, Adapter> &adapters, const QString &current,
                        const QString &preferredAddress);

    // The last state reported through stateChanged.
    int state() const { return m_reportedState; }
    // bluetoothd refused us something on policy grounds; we stay unauthorized until it restarts.
    void denyAccess();

signals:
    // Queued, one per change, in order: state() already holds the new value.
    void stateChanged();
    void bluetoothdLost();
    // The adapter in use went away or stopped offering what we need.
    void adapterLost();
    void adapterAddressChanged();
    // A remote's object vanished or changed address: what it was known as no longer holds.
    void deviceChanged(const QString &path);

private slots:
    void onNameOwnerChanged(const QDBusMessage &message);
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);
    void onPropertiesChanged(const QDBusMessage &message);

private:
    void ownerAppeared(const QString &owner);
    void ownerVanished();
    void loadInventory();
    void mergeInterfaces(const QString &path, const InterfaceMap &interfaces);
    // True when the adapter in use changed.
    bool chooseAdapter();
    static bool suitable(const Adapter &adapter);
    int computeState() const;
    void updateState(bool force = false);

    QDBusConnection m_bus;
    QString m_owner;
    bool m_ownerSeen = false;
    quint64 m_epoch = 0;
    bool m_inventoryLoaded = false;
    bool m_accessDenied = false;
    QMap<QString, Adapter> m_adapters;
    QString m_adapter;
    // The address of the first adapter served. A restarted bluetoothd announces its adapters in
    // no set order; going back to this one keeps the address phones know us by.
    QString m_preferredAddress;

    int m_reportedState = Bt::stateUnknown;
    int m_scheduledState = -1;
};

} // namespace Bluez
