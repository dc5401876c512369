#pragma once

#include "bluez/bluezbus.h"
#include "peripheral/peripheralmanager.h"

#include <QDBusConnection>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Bluez {

// Follows bluetoothd on the bus and picks the adapter we serve from; its view of both is
// what the manager state (Bt::ManagerState) reports.
class AdapterWatch final : public QObject
{
    Q_OBJECT

public:
    // chosen: serve only on this adapter ("hci1" or its address, as adapterChoice gives); empty:
    // any suitable one.
    explicit AdapterWatch(const QDBusConnection &bus, const QString &chosen = {}, QObject *parent = nullptr);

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
    // With a chosen adapter, that one or none.
    static QString pick(const QMap<QString, Adapter> &adapters, const QString &current, const QString &preferredAddress,
                        const QString &chosen = {});

    // A remote as bluetoothd announces it through its object manager. Kept for every Device1
    // so that a write's writer is known when the write arrives, without asking.
    struct Device {
        QString address;     // normalized; empty until bluetoothd tells
        QString addressType; // "public" or "random"
        QString alias;       // both as deviceName keeps them
        QString name;
        bool paired = false;
        bool bonded = false;
        bool connected = false;
        // The services bluetoothd found on the remote itself (its own GATT server), in the
        // lower-case text form bluetoothd gives.
        QStringList uuids;

        // What bluetoothd calls the remote: the alias a user gave it, else the name it announced.
        QString shownName() const { return alias.isEmpty() ? name : alias; }
        // Takes over what properties (Device1's, or a change of them) tell; invalidated ones are
        // forgotten.
        void merge(const QVariantMap &properties, const QStringList &invalidated = {});
    };
    // Null when bluetoothd has not announced the object (or the inventory is still loading).
    const Device *device(const QString &path) const;
    // Every announced remote by object path, on all adapters.
    const QHash<QString, Device> &devices() const { return m_devices; }

    // The last state reported through stateChanged.
    int state() const { return m_reportedState; }
    // bluetoothd refused us something on policy grounds; we stay unauthorized until the next
    // power report or adapter appearance, or until it restarts.
    void denyAccess();

signals:
    // Queued, one per change, in order: state() already holds the new value.
    void stateChanged();
    void bluetoothdLost();
    // The connection to the bus itself is gone; nothing on it will work again.
    void busLost();
    // The adapter in use went away or stopped offering what we need.
    void adapterLost();
    void adapterAddressChanged();
    // A remote's object vanished or changed address, or one never announced changed anything it
    // may have been looked up by: what it was known as no longer holds.
    void deviceChanged(const QString &path);
    // The same object now has another address: bluetoothd learnt the remote's identity address
    // (it bonded), and the address it was known by before is given. Follows deviceChanged.
    void deviceAddressChanged(const QString &path, const QString &previousAddress);
    // bluetoothd told something about an announced remote; device(path) holds it.
    void deviceUpdated(const QString &path);

private slots:
    void onNameOwnerChanged(const QDBusMessage &message);
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);
    void onPropertiesChanged(const QDBusMessage &message);
    void onDisconnected();

private:
    void ownerAppeared(const QString &owner);
    void ownerVanished();
    void loadInventory();
    void reloadInventory();
    void mergeInterfaces(const QString &path, const InterfaceMap &interfaces);
    void mergeDevice(const QString &path, Device &device, const QVariantMap &properties,
                     const QStringList &invalidated = {});
    // True when the adapter in use changed.
    bool chooseAdapter();
    static bool suitable(const Adapter &adapter);
    // Whether bluetoothd offers an adapter we may serve from, suitable or not.
    bool anyAdapter() const;
    int computeState() const;
    void updateState(bool force = false);

    QDBusConnection m_bus;
    QString m_owner;
    bool m_ownerSeen = false;
    quint64 m_epoch = 0;
    bool m_inventoryLoaded = false;
    quint64 m_inventoryGeneration = 0;
    bool m_accessDenied = false;
    QString m_chosen;
    QMap<QString, Adapter> m_adapters;
    QHash<QString, Device> m_devices;
    QString m_adapter;
    // The address of the first adapter served. A restarted bluetoothd announces its adapters in
    // no set order; going back to this one keeps the address phones know us by.
    QString m_preferredAddress;

    int m_reportedState = Bt::stateUnknown;
    int m_scheduledState = -1;
};

} // namespace Bluez
