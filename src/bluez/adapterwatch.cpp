/*
 * Mirrors bluetoothd's adapters and remotes from its D-Bus signals and derives one state from
 * them. An owner appearing starts a GetManagedObjects call, whose reply fills the maps; until then
 * object signals are ignored, and afterwards they are merged in one by one. Each path then ends in
 * chooseAdapter, updateState or both, in that order where both run, because the state is that of
 * the adapter picked. Replies carry the epoch, and for the inventory a generation too, so that
 * late ones are dropped. State reports are queued, while the other signals are emitted directly,
 * in the middle of the change they tell of.
 */
#include "bluez/adapterwatch.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace Bluez {

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString bluezService = QStringLiteral("org.bluez");

// How a user names an adapter (as adapterChoice gives it): "hci1" or its address.
bool named(const QString &path, const AdapterWatch::Adapter &adapter, const QString &chosen)
{
    // The last part of the path is compared, so "/org/bluez/hci1" matches "hci1". Addresses are
    // compared exactly and ours are kept in upper case, so chosen has to be in that form too.
    return path.section(QLatin1Char('/'), -1) == chosen || adapter.address == chosen;
}

} // namespace

AdapterWatch::AdapterWatch(const QDBusConnection &bus, const QString &chosen, QObject *parent)
    : QObject(parent), m_bus(bus), m_chosen(chosen)
{
    registerTypes();
    if (m_bus.isConnected()) {
        // The argument match lets through only changes of bluetoothd's own name, not those of
        // every client on the bus.
        m_bus.connect(busService, busPath, busService, QStringLiteral("NameOwnerChanged"), {bluezService}, QString(),
                      this, SLOT(onNameOwnerChanged(QDBusMessage)));
        m_bus.connect(bluezService, QStringLiteral("/"), objectManagerInterface, QStringLiteral("InterfacesAdded"),
                      this, SLOT(onInterfacesAdded(QDBusMessage)));
        m_bus.connect(bluezService, QStringLiteral("/"), objectManagerInterface, QStringLiteral("InterfacesRemoved"),
                      this, SLOT(onInterfacesRemoved(QDBusMessage)));
        // With no path given this hears every object of bluetoothd, adapters and remotes alike;
        // the slot tells them apart by interface.
        m_bus.connect(bluezService, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QDBusMessage)));
        // libdbus says so with a signal of its own when the bus daemon goes away.
        m_bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                      QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                      SLOT(onDisconnected()));
    } else {
        qCWarning(lcBluez) << "no system bus:" << m_bus.lastError().message();
    }

    // Asked after the signal hooks are in place, so an owner change cannot slip between.
    QDBusMessage query =
        QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("GetNameOwner"));
    query << bluezService;
    // If an owner change is handled before the reply, it raises m_epoch, and the older answer must
    // not overwrite the newer owner.
    const quint64 epoch = m_epoch;
    callAsync(m_bus, this, query, [this, epoch](const QDBusMessage &reply) {
        if (epoch != m_epoch)
            return;
        // An error here usually means that nobody owns the name yet. As m_ownerSeen is still
        // false, computeState then gives stateUnknown and not stateResetting.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            ownerAppeared(reply.arguments().constFirst().toString());
        else
            updateState();
    });
}

void AdapterWatch::denyAccess()
{
    // Adapters and remotes already read are kept. Only the answer of computeState changes, where a
    // refusal outranks the power state.
    m_accessDenied = true;
    updateState();
}

void AdapterWatch::onNameOwnerChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // The arguments are the name, its old owner and its new owner; an empty string stands for no
    // owner.
    if (message.service() != busService || args.size() != 3 || args.at(0).toString() != bluezService)
        return;
    const QString newOwner = args.at(2).toString();
    if (newOwner == m_owner)
        return;
    // One signal can carry both an old and a new owner. The old one is cleared away first, so that
    // listeners get bluetoothdLost before anything of the new one is loaded.
    if (!m_owner.isEmpty())
        ownerVanished();
    if (!newOwner.isEmpty())
        ownerAppeared(newOwner);
}

void AdapterWatch::onDisconnected()
{
    // With the bus gone no NameOwnerChanged will come, so the loss of bluetoothd is played out
    // here, before busLost.
    if (!m_owner.isEmpty())
        ownerVanished();
    emit busLost();
}

void AdapterWatch::ownerAppeared(const QString &owner)
{
    // Replies still on their way belong to an earlier owner and are void from here on. No state is
    // reported yet: computeState gives -1 until the inventory is in, and loadInventory's handler
    // makes the report.
    ++m_epoch;
    m_owner = owner;
    m_ownerSeen = true;
    m_accessDenied = false;
    m_inventoryLoaded = false;
    loadInventory();
}

void AdapterWatch::ownerVanished()
{
    // Everything is cleared before bluetoothdLost is emitted, so its listeners already see an
    // empty owner and no adapter; adapterLost is not emitted as well. m_preferredAddress and
    // m_ownerSeen outlive the loss on purpose: the first finds the same adapter again, the second
    // makes the state read as resetting.
    ++m_epoch;
    m_owner.clear();
    m_accessDenied = false;
    m_inventoryLoaded = false;
    m_adapters.clear();
    m_devices.clear();
    m_adapter.clear();
    emit bluetoothdLost();
    updateState();
}

void AdapterWatch::reloadInventory()
{
    // What was refused before may have been read only in part; read it all again.
    m_inventoryLoaded = false;
    // The reload ends in a report even when the state reads the same as before.
    m_scheduledState = -1;
    // The adapters and remotes known so far stay readable until the reply replaces them.
    loadInventory();
}

void AdapterWatch::loadInventory()
{
    const quint64 epoch = m_epoch;
    // The epoch stays the same when a reload overtakes a load from the same owner, so requests are
    // numbered as well. If number 5 is sent while 4 is pending, the reply to 4 finds
    // m_inventoryGeneration at 5 and is dropped.
    const quint64 generation = ++m_inventoryGeneration;
    const QDBusMessage message = QDBusMessage::createMethodCall(m_owner, QStringLiteral("/"), objectManagerInterface,
                                                                QStringLiteral("GetManagedObjects"));
    callAsync(m_bus, this, message, [this, epoch, generation](const QDBusMessage &reply) {
        if (epoch != m_epoch || generation != m_inventoryGeneration)
            return;
        // Set after a failure too: otherwise computeState would stay at -1 and the signal slots
        // would go on ignoring what bluetoothd tells. The maps are then simply empty, and later
        // signals can fill them.
        m_inventoryLoaded = true;
        m_adapters.clear();
        m_devices.clear();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (reply.errorName() == errorAccessDenied)
                m_accessDenied = true;
            else
                qCWarning(lcBluez) << "GetManagedObjects failed:" << reply.errorName() << reply.errorMessage();
        } else if (reply.signature() == QLatin1String("a{oa{sa{sv}}}")) {
            const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().constFirst());
            for (auto it = objects.cbegin(); it != objects.cend(); ++it)
                mergeInterfaces(it.key().path(), it.value());
        }
        // Must come before updateState, which reads the state of m_adapter. If the adapter in use
        // is missing from the new inventory, adapterLost is emitted here.
        chooseAdapter();
        updateState();
    });
}

// The pointer leads into m_devices and holds only until that hash next changes, so look the remote
// up again rather than keep it.
const AdapterWatch::Device *AdapterWatch::device(const QString &path) const
{
    const auto it = m_devices.constFind(path);
    return it == m_devices.cend() ? nullptr : &it.value();
}

// Only properties that are present are taken over, so a partial change leaves the rest as it was.
// An address that does not parse becomes empty.
void AdapterWatch::Device::merge(const QVariantMap &properties, const QStringList &invalidated)
{
    if (properties.contains(QStringLiteral("Address")))
        address = normalizedAddress(properties.value(QStringLiteral("Address")).toString());
    if (properties.contains(QStringLiteral("AddressType")))
        addressType = properties.value(QStringLiteral("AddressType")).toString();
    if (properties.contains(QStringLiteral("Alias")))
        alias = deviceName(properties.value(QStringLiteral("Alias")));
    if (properties.contains(QStringLiteral("Name")))
        name = deviceName(properties.value(QStringLiteral("Name")));
    if (invalidated.contains(QStringLiteral("Alias")))
        alias.clear();
    if (invalidated.contains(QStringLiteral("Name")))
        name.clear();
    if (properties.contains(QStringLiteral("Paired")))
        paired = properties.value(QStringLiteral("Paired")).toBool();
    if (properties.contains(QStringLiteral("Bonded")))
        bonded = properties.value(QStringLiteral("Bonded")).toBool();
    if (properties.contains(QStringLiteral("Connected")))
        connected = properties.value(QStringLiteral("Connected")).toBool();
    if (properties.contains(QStringLiteral("UUIDs"))) {
        uuids = properties.value(QStringLiteral("UUIDs")).toStringList();
        // Lower case throughout, so that UUIDs can be compared as plain strings.
        for (QString &uuid : uuids)
            uuid = uuid.toLower();
    }
    if (invalidated.contains(QStringLiteral("UUIDs")))
        uuids.clear();
}

void AdapterWatch::mergeDevice(const QString &path, Device &device, const QVariantMap &properties,
                               const QStringList &invalidated)
{
    // A copy taken before merge overwrites it; deviceAddressChanged has to hand out the old
    // address.
    const QString previous = device.address;
    device.merge(properties, invalidated);
    // A first address is no change: nobody knew the remote by anything before.
    if (!previous.isEmpty() && device.address != previous) {
        // An address that became empty gives only deviceChanged, as there is no new one to move
        // to. Listeners run after the merge, so device(path) already has the new values.
        emit deviceChanged(path);
        if (!device.address.isEmpty())
            emit deviceAddressChanged(path, previous);
    }
    emit deviceUpdated(path);
}

void AdapterWatch::mergeInterfaces(const QString &path, const InterfaceMap &interfaces)
{
    // The lookup creates the entry for a new remote; a repeated announcement is merged into the
    // existing one.
    if (interfaces.contains(deviceInterface))
        mergeDevice(path, m_devices[path], interfaces.value(deviceInterface));
    // Without this check the lookup below would create an adapter entry for every remote and GATT
    // object as well.
    const bool relevant = interfaces.contains(adapterInterface) || interfaces.contains(gattManagerInterface)
                          || interfaces.contains(advertisingManagerInterface);
    if (!relevant)
        return;
    Adapter &adapter = m_adapters[path];
    // Interfaces add up over several announcements, since the managers may be announced apart from
    // Adapter1. An adapter can thus become suitable only at the second or third one.
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it)
        adapter.interfaces.insert(it.key());
    const QVariantMap properties = interfaces.value(adapterInterface);
    if (properties.contains(QStringLiteral("Address")))
        adapter.address = normalizedAddress(properties.value(QStringLiteral("Address")).toString());
    if (properties.contains(QStringLiteral("Powered")))
        adapter.powered = properties.value(QStringLiteral("Powered")).toBool();
}

bool AdapterWatch::suitable(const Adapter &adapter)
{
    return adapter.interfaces.contains(adapterInterface) && adapter.interfaces.contains(gattManagerInterface)
           && adapter.interfaces.contains(advertisingManagerInterface);
}

QString AdapterWatch::pick(const QMap<QString, Adapter> &adapters, const QString &current,
                           const QString &preferredAddress, const QString &chosen)
{
    // A chosen adapter that is missing or unsuitable gives an empty result, with no fallback to
    // another.
    if (!chosen.isEmpty()) {
        for (auto it = adapters.cbegin(); it != adapters.cend(); ++it) {
            if (named(it.key(), it.value(), chosen) && suitable(it.value()))
                return it.key();
        }
        return {};
    }
    // This outranks the adapter in use: while serving from hci1, the return of the adapter with
    // the preferred address switches back to it. An empty preference is skipped, or it would match
    // an adapter whose address is not known yet.
    if (!preferredAddress.isEmpty()) {
        for (auto it = adapters.cbegin(); it != adapters.cend(); ++it) {
            if (it.value().address == preferredAddress && suitable(it.value()))
                return it.key();
        }
    }
    // Stay with the adapter in use while it lasts: switching would strand our registrations.
    if (!current.isEmpty() && adapters.contains(current) && suitable(adapters.value(current)))
        return current;
    // QMap iterates in key order, so the first is first by text: "hci10" comes before "hci2".
    for (auto it = adapters.cbegin(); it != adapters.cend(); ++it) {
        if (suitable(it.value()))
            return it.key();
    }
    return {};
}

bool AdapterWatch::chooseAdapter()
{
    const QString next = pick(m_adapters, m_adapter, m_preferredAddress, m_chosen);
    if (next == m_adapter)
        return false;
    // Emitted while m_adapter still holds the old path, and after m_adapters was updated, so a
    // listener can ask hasAdapter whether the old one is still there.
    if (!m_adapter.isEmpty())
        emit adapterLost();
    m_adapter = next;
    // Set once, by the first adapter with a known address, and not moved by later switches. With
    // no adapter the lookup gives an empty address, so the preference stays open.
    if (m_preferredAddress.isEmpty())
        m_preferredAddress = m_adapters.value(next).address;
    return true;
}

void AdapterWatch::onInterfacesAdded(const QDBusMessage &message)
{
    // Signals carry the sender's unique name, so this drops those of an earlier bluetoothd. The
    // signature check guarantees the arguments read below.
    if (message.service() != m_owner || !m_inventoryLoaded || message.signature() != QLatin1String("oa{sa{sv}}"))
        return;
    const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().at(0)).path();
    const InterfaceMap interfaces = qdbus_cast<InterfaceMap>(message.arguments().at(1));
    if (m_accessDenied && interfaces.contains(adapterInterface)) {
        // A refusal holds until the next sign of life from an adapter, not for good.
        m_accessDenied = false;
        reloadInventory();
        return;
    }
    mergeInterfaces(path, interfaces);
    // Has to be read before chooseAdapter replaces m_adapter. Only a move from one adapter to
    // another forces a report.
    const bool hadAdapter = !m_adapter.isEmpty();
    // Coming back to the preferred adapter is a fresh start for the Broadcaster even when the
    // power state reads the same.
    if (chooseAdapter())
        updateState(hadAdapter);
}

void AdapterWatch::onInterfacesRemoved(const QDBusMessage &message)
{
    if (message.service() != m_owner || !m_inventoryLoaded || message.signature() != QLatin1String("oas"))
        return;
    const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().at(0)).path();
    const QStringList interfaces = message.arguments().at(1).toStringList();
    // Also for an object we never saw announced: it may have been looked up all the same.
    if (interfaces.contains(deviceInterface)) {
        // Removed before the signal, so that device(path) is already null for its listeners.
        m_devices.remove(path);
        emit deviceChanged(path);
    }
    auto it = m_adapters.find(path);
    if (it == m_adapters.end())
        return;
    for (const QString &interface : interfaces)
        it->interfaces.remove(interface);
    // An adapter that lost only some interfaces keeps its entry. If Adapter1 remains without
    // GattManager1, anyAdapter still counts it, and the state can become unsupported rather than
    // no adapter.
    if (it->interfaces.isEmpty())
        m_adapters.erase(it);
    if (path != m_adapter)
        return;
    chooseAdapter();
    // A replacement adapter in the same power state is still a fresh start for the Broadcaster.
    updateState(m_adapter != path);
}

void AdapterWatch::onPropertiesChanged(const QDBusMessage &message)
{
    if (message.service() != m_owner || !m_inventoryLoaded || message.signature() != QLatin1String("sa{sv}as"))
        return;
    const QString interface = message.arguments().at(0).toString();
    const QString path = message.path();
    const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().at(1));
    if (interface == deviceInterface) {
        const QStringList invalidated = message.arguments().at(2).toStringList();
        const auto it = m_devices.find(path);
        if (it != m_devices.end()) {
            mergeDevice(path, *it, changed, invalidated);
            return;
        }
        // An object we never saw announced may still have been looked up; what was learnt of
        // it then is out of date.
        static const QStringList looked{QStringLiteral("Address"), QStringLiteral("AddressType"),
                                        QStringLiteral("Alias"), QStringLiteral("Name")};
        // One deviceChanged is enough, however many of these properties the message names.
        for (const QString &property : looked) {
            if (changed.contains(property) || invalidated.contains(property)) {
                emit deviceChanged(path);
                break;
            }
        }
        return;
    }
    if (interface != adapterInterface)
        return;
    if (m_accessDenied && changed.contains(QStringLiteral("Powered"))) {
        // Every power report is a fresh chance to publish, also after a refusal.
        m_accessDenied = false;
        // The new power value is not applied here; the full reload brings it along with everything
        // else.
        reloadInventory();
        return;
    }
    // Changes do not create adapters: the lookup below would otherwise add an entry that has no
    // interfaces.
    if (!m_adapters.contains(path))
        return;
    Adapter &adapter = m_adapters[path];
    if (changed.contains(QStringLiteral("Powered")))
        adapter.powered = changed.value(QStringLiteral("Powered")).toBool();
    if (changed.contains(QStringLiteral("Address"))) {
        // Stored before the signal, so that adapterAddress() already gives the new address to its
        // listeners.
        adapter.address = normalizedAddress(changed.value(QStringLiteral("Address")).toString());
        if (path == m_adapter)
            emit adapterAddressChanged();
    }
    if (path == m_adapter)
        updateState();
}

bool AdapterWatch::anyAdapter() const
{
    // With a chosen adapter the others do not count: for us it is that one or none. Only an
    // adapter that is there and lacks the LE peripheral role makes us unsupported.
    for (auto it = m_adapters.cbegin(); it != m_adapters.cend(); ++it) {
        const bool ours = m_chosen.isEmpty() || named(it.key(), it.value(), m_chosen);
        if (ours && it.value().interfaces.contains(adapterInterface))
            return true;
    }
    return false;
}

// The order of the checks is the ranking: without an owner nothing else counts, and a refusal
// outranks both loading and power. -1 means there is nothing to report yet. With the inventory
// loaded and no adapter picked, an adapter lacking LEAdvertisingManager1 gives unsupported, and
// none at all gives no adapter.
int AdapterWatch::computeState() const
{
    if (m_owner.isEmpty())
        return m_ownerSeen ? Bt::stateResetting : Bt::stateUnknown;
    if (m_accessDenied)
        return Bt::stateUnauthorized;
    if (!m_inventoryLoaded)
        return -1;
    if (m_adapter.isEmpty())
        return anyAdapter() ? Bt::stateUnsupported : Bt::stateNoAdapter;
    return m_adapters.value(m_adapter).powered ? Bt::statePoweredOn : Bt::statePoweredOff;
}

void AdapterWatch::updateState(bool force)
{
    const int state = computeState();
    // Compared with the last state queued, not the last one delivered. If power goes off and on
    // again before the event loop runs, m_reportedState still says on; comparing with that would
    // drop the second change and leave off as the final report.
    if (state < 0 || (state == m_scheduledState && !force))
        return;
    m_scheduledState = state;
    // Each change is reported with the value it had, in order, and never from inside a caller.
    QMetaObject::invokeMethod(
        this,
        [this, state] {
            m_reportedState = state;
            emit stateChanged();
        },
        Qt::QueuedConnection);
}

} // namespace Bluez
