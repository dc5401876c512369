#include "bluezperipheral.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>

#include <atomic>
#include <deque>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcBluez, "flipmote.bluez")

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString bluezService = QStringLiteral("org.bluez");
const QString objectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString adapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString gattManagerInterface = QStringLiteral("org.bluez.GattManager1");
const QString advertisingManagerInterface = QStringLiteral("org.bluez.LEAdvertisingManager1");
const QString deviceInterface = QStringLiteral("org.bluez.Device1");
const QString serviceInterface = QStringLiteral("org.bluez.GattService1");
const QString characteristicInterface = QStringLiteral("org.bluez.GattCharacteristic1");
const QString advertisementInterface = QStringLiteral("org.bluez.LEAdvertisement1");

const QString errorNotAuthorized = QStringLiteral("org.bluez.Error.NotAuthorized");
const QString errorNotPermitted = QStringLiteral("org.bluez.Error.NotPermitted");
const QString errorNotSupported = QStringLiteral("org.bluez.Error.NotSupported");
const QString errorAlreadyExists = QStringLiteral("org.bluez.Error.AlreadyExists");
const QString errorDoesNotExist = QStringLiteral("org.bluez.Error.DoesNotExist");
const QString errorAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// Bits of the characteristic properties field that the Bt interface does not name.
constexpr quint8 propertyBroadcast = 0x01;
constexpr quint8 propertyNotify = 0x10;
constexpr quint8 propertyIndicate = 0x20;

// Our own namespace for name-based central identifiers; changing it would make every
// remembered remote a stranger again.
const QUuid centralNamespace(QStringLiteral("{8d0f4a3c-51e2-4b7a-9c16-2f5e8a7b3d41}"));

// bluetoothd gives a property lookup this long before the write it belongs to is dropped;
// later writes wait behind it, so it must stay short.
constexpr int deviceLookupTimeoutMs = 2000;

QString bluezUuid(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

QStringList characteristicFlags(quint8 properties)
{
    QStringList flags;
    if (properties & propertyBroadcast)
        flags << QStringLiteral("broadcast");
    if (properties & Bt::propertyRead)
        flags << QStringLiteral("read");
    if (properties & Bt::propertyWriteWithoutResponse)
        flags << QStringLiteral("write-without-response");
    if (properties & Bt::propertyWrite)
        flags << QStringLiteral("write");
    if (properties & propertyNotify)
        flags << QStringLiteral("notify");
    if (properties & propertyIndicate)
        flags << QStringLiteral("indicate");
    return flags;
}

// "AA:BB:CC:DD:EE:FF" in upper case, or empty when the text is no Bluetooth address.
QString normalizedAddress(const QString &text)
{
    if (text.size() != 17)
        return {};
    for (int i = 0; i < 17; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (i % 3 == 2 ? c != u':' : !hex)
            return {};
    }
    return text.toUpper();
}

bool isUnsignedInteger(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong() >= 0;
    default:
        return false;
    }
}

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
    });
}

} // namespace

namespace Bluez {

class Peripheral final : public QDBusVirtualObject, public Bt::PeripheralManager
{
    Q_OBJECT

public:
    explicit Peripheral(Bt::PeripheralManagerDelegate &delegate);
    ~Peripheral() override;

    int state() const override { return m_reportedState; }
    void removeAllServices() override;
    void addService(const Bt::Service &service) override;
    void startAdvertising(const Bt::AdvertisementData &data) override;
    void respondToRequest(const Bt::AttRequest &request, Bt::AttResult result) override;

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private slots:
    void onNameOwnerChanged(const QDBusMessage &message);
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);
    void onPropertiesChanged(const QDBusMessage &message);

private:
    struct Adapter {
        QSet<QString> interfaces;
        QString address;
        bool powered = false;
    };
    // What we asked bluetoothd to hold, and where: it has to be withdrawn from the same place.
    struct Registration {
        bool active = false;
        QString owner;
        QString adapter;
    };
    struct PendingWrite {
        QByteArray value;
        QString device;
        QDBusMessage message;
    };

    template <typename Handler>
    void call(const QDBusMessage &message, Handler handler, int timeoutMs = -1);

    // bluetoothd and its adapters.
    void ownerAppeared(const QString &owner);
    void ownerVanished();
    void loadInventory();
    void mergeInterfaces(const QString &path, const InterfaceMap &interfaces);
    void chooseAdapter();
    void adapterLost();
    bool suitable(const Adapter &adapter) const;
    int computeState() const;
    void updateState(bool force = false);

    // Registrations.
    void registerApplication(bool retried);
    void registerAdvertisement(bool retried);
    void withdraw(const Registration &registration, const QString &interface, const QString &method,
                  const QString &path);
    void forgetRegistrations();

    // Exported objects.
    QString characteristicPath(int index) const;
    int characteristicIndex(const QString &path) const;
    std::optional<InterfaceMap> objectInterfaces(const QString &path) const;
    ManagedObjects applicationObjects() const;
    void handleProperties(const QDBusMessage &message);
    void handleCharacteristic(const QDBusMessage &message, int index);
    bool expectSignature(const QDBusMessage &message, QLatin1String signature);
    void replyError(const QDBusMessage &message, const QString &name, const QString &text);

    // Writes.
    void acceptWrite(const QDBusMessage &message);
    void drainWrites();
    void lookUpDevice(const QString &device);
    void deliver(const PendingWrite &write, const QUuid &central);
    void answer(const QDBusMessage &message);

    Bt::PeripheralManagerDelegate &m_delegate;
    QDBusConnection m_bus;
    QString m_root;
    QString m_appPath;
    QString m_servicePath;
    QString m_advertisementPath;
    bool m_exported = false;

    QString m_owner;
    bool m_ownerSeen = false;
    quint64 m_epoch = 0;  // bumped whenever bluetoothd comes or goes; stale replies check it
    bool m_inventoryLoaded = false;
    bool m_accessDenied = false;
    QMap<QString, Adapter> m_adapters;
    QString m_adapter;

    int m_reportedState = Bt::stateUnknown;
    int m_scheduledState = -1;

    std::optional<Bt::Service> m_service;
    std::optional<Bt::AdvertisementData> m_advertisement;
    Registration m_app;
    Registration m_adv;
    quint64 m_appGeneration = 0;
    quint64 m_advGeneration = 0;

    QHash<QString, QUuid> m_centrals;  // device object path → identifier
    QSet<QString> m_lookups;
    std::deque<PendingWrite> m_writeQueue;
    QHash<quint64, QDBusMessage> m_unanswered;
    quint64 m_nextToken = 1;
};

Peripheral::Peripheral(Bt::PeripheralManagerDelegate &delegate)
    : m_delegate(delegate)
    , m_bus(QDBusConnection::systemBus())
{
    registerTypes();
    // Each instance gets its own subtree, so a second manager in the process never collides.
    static std::atomic<int> instances{0};
    m_root = QStringLiteral("/org/flipmote/peripheral%1").arg(instances++);
    m_appPath = m_root + QStringLiteral("/app");
    m_servicePath = m_appPath + QStringLiteral("/service0");
    m_advertisementPath = m_root + QStringLiteral("/advertisement0");

    if (m_bus.isConnected()) {
        m_exported = m_bus.registerVirtualObject(m_root, this, QDBusConnection::SubPath);
        if (!m_exported)
            qCWarning(lcBluez) << "cannot export" << m_root << m_bus.lastError().message();
        m_bus.connect(busService, busPath, busService, QStringLiteral("NameOwnerChanged"), {bluezService},
                      QString(), this, SLOT(onNameOwnerChanged(QDBusMessage)));
        m_bus.connect(bluezService, QStringLiteral("/"), objectManagerInterface, QStringLiteral("InterfacesAdded"),
                      this, SLOT(onInterfacesAdded(QDBusMessage)));
        m_bus.connect(bluezService, QStringLiteral("/"), objectManagerInterface,
                      QStringLiteral("InterfacesRemoved"), this, SLOT(onInterfacesRemoved(QDBusMessage)));
        m_bus.connect(bluezService, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QDBusMessage)));
    } else {
        qCWarning(lcBluez) << "no system bus:" << m_bus.lastError().message();
    }

    // Asked after the signal hooks are in place, so an owner change cannot slip between.
    QDBusMessage query = QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("GetNameOwner"));
    query << bluezService;
    const quint64 epoch = m_epoch;
    call(query, [this, epoch](const QDBusMessage &reply) {
        if (epoch != m_epoch)
            return;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            ownerAppeared(reply.arguments().constFirst().toString());
        else
            updateState();
    });
}

Peripheral::~Peripheral()
{
    // bluetoothd would drop them only when the whole connection goes; another manager in
    // this process must not find them still registered.
    withdraw(m_app, gattManagerInterface, QStringLiteral("UnregisterApplication"), m_appPath);
    withdraw(m_adv, advertisingManagerInterface, QStringLiteral("UnregisterAdvertisement"), m_advertisementPath);
    for (const PendingWrite &write : m_writeQueue)
        answer(write.message);
    for (const QDBusMessage &message : std::as_const(m_unanswered))
        answer(message);
    if (m_exported)
        m_bus.unregisterObject(m_root, QDBusConnection::UnregisterTree);
}

template <typename Handler>
void Peripheral::call(const QDBusMessage &message, Handler handler, int timeoutMs)
{
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, handler = std::move(handler)] {
        watcher->deleteLater();
        handler(watcher->reply());
    });
}

// ---- bluetoothd and its adapters ----------------------------------------------------------

void Peripheral::onNameOwnerChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (message.service() != busService || args.size() != 3 || args.at(0).toString() != bluezService)
        return;
    const QString newOwner = args.at(2).toString();
    if (newOwner == m_owner)
        return;
    if (!m_owner.isEmpty())
        ownerVanished();
    if (!newOwner.isEmpty())
        ownerAppeared(newOwner);
}

void Peripheral::ownerAppeared(const QString &owner)
{
    ++m_epoch;
    m_owner = owner;
    m_ownerSeen = true;
    m_accessDenied = false;
    m_inventoryLoaded = false;
    loadInventory();
}

void Peripheral::ownerVanished()
{
    ++m_epoch;
    m_owner.clear();
    m_accessDenied = false;
    m_inventoryLoaded = false;
    m_adapters.clear();
    m_adapter.clear();
    // A restarted bluetoothd knows nothing of us.
    forgetRegistrations();
    m_centrals.clear();
    m_lookups.clear();
    // Writes still waiting for their writer's address cannot be identified any more.
    for (const PendingWrite &write : m_writeQueue)
        answer(write.message);
    m_writeQueue.clear();
    updateState();
}

void Peripheral::loadInventory()
{
    const quint64 epoch = m_epoch;
    const QDBusMessage message = QDBusMessage::createMethodCall(m_owner, QStringLiteral("/"), objectManagerInterface,
                                                                QStringLiteral("GetManagedObjects"));
    call(message, [this, epoch](const QDBusMessage &reply) {
        if (epoch != m_epoch)
            return;
        m_inventoryLoaded = true;
        m_adapters.clear();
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
        chooseAdapter();
        updateState();
    });
}

void Peripheral::mergeInterfaces(const QString &path, const InterfaceMap &interfaces)
{
    const bool relevant = interfaces.contains(adapterInterface) || interfaces.contains(gattManagerInterface)
                          || interfaces.contains(advertisingManagerInterface);
    if (!relevant)
        return;
    Adapter &adapter = m_adapters[path];
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it)
        adapter.interfaces.insert(it.key());
    const QVariantMap properties = interfaces.value(adapterInterface);
    if (properties.contains(QStringLiteral("Address")))
        adapter.address = normalizedAddress(properties.value(QStringLiteral("Address")).toString());
    if (properties.contains(QStringLiteral("Powered")))
        adapter.powered = properties.value(QStringLiteral("Powered")).toBool();
}

bool Peripheral::suitable(const Adapter &adapter) const
{
    return adapter.interfaces.contains(adapterInterface) && adapter.interfaces.contains(gattManagerInterface)
           && adapter.interfaces.contains(advertisingManagerInterface);
}

void Peripheral::chooseAdapter()
{
    // Stay with the adapter in use while it lasts: switching would strand our registrations.
    if (!m_adapter.isEmpty() && m_adapters.contains(m_adapter) && suitable(m_adapters.value(m_adapter)))
        return;
    if (!m_adapter.isEmpty())
        adapterLost();
    for (auto it = m_adapters.cbegin(); it != m_adapters.cend(); ++it) {
        if (suitable(it.value())) {
            m_adapter = it.key();
            return;
        }
    }
}

void Peripheral::adapterLost()
{
    m_adapter.clear();
    forgetRegistrations();
    m_centrals.clear();
}

void Peripheral::onInterfacesAdded(const QDBusMessage &message)
{
    if (message.service() != m_owner || !m_inventoryLoaded || message.signature() != QLatin1String("oa{sa{sv}}"))
        return;
    const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().at(0)).path();
    mergeInterfaces(path, qdbus_cast<InterfaceMap>(message.arguments().at(1)));
    if (m_adapter.isEmpty()) {
        chooseAdapter();
        updateState();
    }
}

void Peripheral::onInterfacesRemoved(const QDBusMessage &message)
{
    if (message.service() != m_owner || !m_inventoryLoaded || message.signature() != QLatin1String("oas"))
        return;
    const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().at(0)).path();
    const QStringList interfaces = message.arguments().at(1).toStringList();
    if (interfaces.contains(deviceInterface))
        m_centrals.remove(path);
    auto it = m_adapters.find(path);
    if (it == m_adapters.end())
        return;
    for (const QString &interface : interfaces)
        it->interfaces.remove(interface);
    if (it->interfaces.isEmpty())
        m_adapters.erase(it);
    if (path != m_adapter)
        return;
    chooseAdapter();
    // A replacement adapter in the same power state is still a fresh start for the Broadcaster.
    updateState(m_adapter != path);
}

void Peripheral::onPropertiesChanged(const QDBusMessage &message)
{
    if (message.service() != m_owner || !m_inventoryLoaded || message.signature() != QLatin1String("sa{sv}as"))
        return;
    const QString interface = message.arguments().at(0).toString();
    const QString path = message.path();
    const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().at(1));
    if (interface == deviceInterface) {
        if (changed.contains(QStringLiteral("Address")))
            m_centrals.remove(path);
        return;
    }
    if (interface != adapterInterface || !m_adapters.contains(path))
        return;
    Adapter &adapter = m_adapters[path];
    if (changed.contains(QStringLiteral("Powered")))
        adapter.powered = changed.value(QStringLiteral("Powered")).toBool();
    if (changed.contains(QStringLiteral("Address"))) {
        adapter.address = normalizedAddress(changed.value(QStringLiteral("Address")).toString());
        if (path == m_adapter)
            m_centrals.clear();
    }
    if (path == m_adapter)
        updateState();
}

int Peripheral::computeState() const
{
    if (m_owner.isEmpty())
        return m_ownerSeen ? Bt::stateResetting : Bt::stateUnknown;
    if (m_accessDenied)
        return Bt::stateUnauthorized;
    if (!m_inventoryLoaded)
        return -1;
    if (m_adapter.isEmpty())
        return Bt::stateUnsupported;
    return m_adapters.value(m_adapter).powered ? Bt::statePoweredOn : Bt::statePoweredOff;
}

void Peripheral::updateState(bool force)
{
    const int state = computeState();
    if (state < 0 || (state == m_scheduledState && !force))
        return;
    m_scheduledState = state;
    // Each change is reported with the value it had, in order, and never from inside a caller.
    QMetaObject::invokeMethod(
        this,
        [this, state] {
            m_reportedState = state;
            m_delegate.peripheralManagerDidUpdateState(*this);
        },
        Qt::QueuedConnection);
}

// ---- Registrations ------------------------------------------------------------------------

void Peripheral::removeAllServices()
{
    withdraw(m_app, gattManagerInterface, QStringLiteral("UnregisterApplication"), m_appPath);
    m_app = {};
    ++m_appGeneration;
    m_service.reset();
}

void Peripheral::addService(const Bt::Service &service)
{
    m_service = service;
    ++m_appGeneration;
    registerApplication(false);
}

void Peripheral::registerApplication(bool retried)
{
    // Without an adapter there is nothing to register with; the next power-on report makes
    // the Broadcaster publish again.
    if (!m_service || m_owner.isEmpty() || m_adapter.isEmpty())
        return;
    // bluetoothd refuses a second registration of the same path (AlreadyExists): withdraw first.
    withdraw(m_app, gattManagerInterface, QStringLiteral("UnregisterApplication"), m_appPath);
    m_app = {true, m_owner, m_adapter};
    const quint64 generation = m_appGeneration;
    QDBusMessage message = QDBusMessage::createMethodCall(m_owner, m_adapter, gattManagerInterface,
                                                          QStringLiteral("RegisterApplication"));
    message << QVariant::fromValue(QDBusObjectPath(m_appPath)) << QVariantMap();
    // bluetoothd reads our tree before it answers, so this must never block.
    call(message, [this, generation, retried](const QDBusMessage &reply) {
        if (generation != m_appGeneration || !m_service)
            return;
        if (reply.type() != QDBusMessage::ErrorMessage) {
            m_delegate.peripheralManagerDidAddService(*this, *m_service, std::nullopt);
            return;
        }
        const Registration failed = m_app;
        m_app = {};
        if (reply.errorName() == errorAlreadyExists && !retried) {
            // Left over from an earlier registration we lost track of: replace it.
            Registration stale = failed;
            stale.active = true;
            withdraw(stale, gattManagerInterface, QStringLiteral("UnregisterApplication"), m_appPath);
            registerApplication(true);
            return;
        }
        if (reply.errorName() == errorAccessDenied) {
            m_accessDenied = true;
            updateState();
            return;
        }
        const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        m_delegate.peripheralManagerDidAddService(*this, *m_service, Bt::Error{text});
    });
}

void Peripheral::startAdvertising(const Bt::AdvertisementData &data)
{
    m_advertisement = data;
    ++m_advGeneration;
    registerAdvertisement(false);
}

void Peripheral::registerAdvertisement(bool retried)
{
    if (!m_advertisement || m_owner.isEmpty() || m_adapter.isEmpty())
        return;
    withdraw(m_adv, advertisingManagerInterface, QStringLiteral("UnregisterAdvertisement"), m_advertisementPath);
    m_adv = {true, m_owner, m_adapter};
    const quint64 generation = m_advGeneration;
    QDBusMessage message = QDBusMessage::createMethodCall(m_owner, m_adapter, advertisingManagerInterface,
                                                          QStringLiteral("RegisterAdvertisement"));
    message << QVariant::fromValue(QDBusObjectPath(m_advertisementPath)) << QVariantMap();
    call(message, [this, generation, retried](const QDBusMessage &reply) {
        if (generation != m_advGeneration || reply.type() != QDBusMessage::ErrorMessage)
            return;
        const Registration failed = m_adv;
        m_adv = {};
        if (reply.errorName() == errorAlreadyExists && !retried) {
            Registration stale = failed;
            stale.active = true;
            withdraw(stale, advertisingManagerInterface, QStringLiteral("UnregisterAdvertisement"),
                     m_advertisementPath);
            registerAdvertisement(true);
            return;
        }
        if (reply.errorName() == errorAccessDenied) {
            m_accessDenied = true;
            updateState();
            return;
        }
        // The Broadcaster does not learn of this; the status keeps saying it advertises.
        qCWarning(lcBluez) << "RegisterAdvertisement failed:" << reply.errorName() << reply.errorMessage();
    });
}

void Peripheral::withdraw(const Registration &registration, const QString &interface, const QString &method,
                          const QString &path)
{
    if (!registration.active || registration.owner != m_owner || m_owner.isEmpty())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(registration.owner, registration.adapter, interface, method);
    message << QVariant::fromValue(QDBusObjectPath(path));
    call(message, [method](const QDBusMessage &reply) {
        // DoesNotExist: bluetoothd already let go of it, which is what we wanted.
        if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() != errorDoesNotExist)
            qCWarning(lcBluez) << method << "failed:" << reply.errorName() << reply.errorMessage();
    });
}

void Peripheral::forgetRegistrations()
{
    m_app = {};
    m_adv = {};
    ++m_appGeneration;
    ++m_advGeneration;
}

// ---- Exported objects ---------------------------------------------------------------------

QString Peripheral::characteristicPath(int index) const
{
    return m_servicePath + QStringLiteral("/char") + QString::number(index);
}

int Peripheral::characteristicIndex(const QString &path) const
{
    if (!m_service)
        return -1;
    const QString prefix = m_servicePath + QStringLiteral("/char");
    if (!path.startsWith(prefix))
        return -1;
    bool ok = false;
    const int index = QStringView(path).mid(prefix.size()).toInt(&ok);
    if (!ok || index < 0 || index >= m_service->characteristics.size() || characteristicPath(index) != path)
        return -1;
    return index;
}

std::optional<InterfaceMap> Peripheral::objectInterfaces(const QString &path) const
{
    if (path == m_appPath)
        return InterfaceMap{};
    if (path == m_advertisementPath) {
        if (!m_advertisement)
            return std::nullopt;
        QStringList uuids;
        for (const QUuid &uuid : m_advertisement->serviceUUIDs)
            uuids << bluezUuid(uuid);
        return InterfaceMap{{advertisementInterface,
                             {{QStringLiteral("Type"), QStringLiteral("peripheral")},
                              {QStringLiteral("LocalName"), m_advertisement->localName},
                              {QStringLiteral("ServiceUUIDs"), uuids},
                              // Without it the flags say "not discoverable" and phones hide us.
                              {QStringLiteral("Discoverable"), true}}}};
    }
    if (!m_service)
        return std::nullopt;
    if (path == m_servicePath)
        return InterfaceMap{{serviceInterface,
                             {{QStringLiteral("UUID"), bluezUuid(m_service->type)},
                              {QStringLiteral("Primary"), m_service->primary}}}};
    const int index = characteristicIndex(path);
    if (index < 0)
        return std::nullopt;
    const Bt::Characteristic &c = m_service->characteristics.at(index);
    return InterfaceMap{{characteristicInterface,
                         {{QStringLiteral("UUID"), bluezUuid(c.type)},
                          {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(m_servicePath))},
                          {QStringLiteral("Flags"), characteristicFlags(c.properties)}}}};
}

ManagedObjects Peripheral::applicationObjects() const
{
    ManagedObjects objects;
    if (!m_service)
        return objects;
    objects.insert(QDBusObjectPath(m_servicePath), *objectInterfaces(m_servicePath));
    for (int i = 0; i < m_service->characteristics.size(); ++i)
        objects.insert(QDBusObjectPath(characteristicPath(i)), *objectInterfaces(characteristicPath(i)));
    return objects;
}

QString Peripheral::introspect(const QString &path) const
{
    const std::optional<InterfaceMap> interfaces = objectInterfaces(path);
    QString xml;
    if (path == m_appPath) {
        xml += QStringLiteral("<interface name=\"org.freedesktop.DBus.ObjectManager\">"
                              "<method name=\"GetManagedObjects\"><arg type=\"a{oa{sa{sv}}}\" direction=\"out\"/>"
                              "</method></interface>");
    } else if (interfaces && interfaces->contains(characteristicInterface)) {
        xml += QStringLiteral("<interface name=\"org.bluez.GattCharacteristic1\">"
                              "<method name=\"ReadValue\"><arg type=\"a{sv}\" direction=\"in\"/>"
                              "<arg type=\"ay\" direction=\"out\"/></method>"
                              "<method name=\"WriteValue\"><arg type=\"ay\" direction=\"in\"/>"
                              "<arg type=\"a{sv}\" direction=\"in\"/></method>"
                              "<method name=\"StartNotify\"/><method name=\"StopNotify\"/></interface>");
    } else if (interfaces && interfaces->contains(advertisementInterface)) {
        xml += QStringLiteral("<interface name=\"org.bluez.LEAdvertisement1\"><method name=\"Release\"/></interface>");
    }
    if (interfaces && !interfaces->isEmpty())
        xml += QStringLiteral("<interface name=\"org.freedesktop.DBus.Properties\">"
                              "<method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"v\" direction=\"out\"/></method>"
                              "<method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"a{sv}\" direction=\"out\"/></method></interface>");
    return xml;
}

void Peripheral::replyError(const QDBusMessage &message, const QString &name, const QString &text)
{
    m_bus.send(message.createErrorReply(name, text));
}

bool Peripheral::expectSignature(const QDBusMessage &message, QLatin1String signature)
{
    if (message.signature() == signature)
        return true;
    replyError(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
               QStringLiteral("%1 takes \"%2\", not \"%3\"").arg(message.member(), signature, message.signature()));
    return false;
}

bool Peripheral::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Only bluetoothd may drive these objects; anyone else on the bus could otherwise forge
    // a remote's writes.
    if (m_owner.isEmpty() || message.service() != m_owner) {
        replyError(message, errorNotAuthorized, QStringLiteral("only org.bluez may call this"));
        return true;
    }

    const QString path = message.path();
    const QString interface = message.interface();
    const QString member = message.member();
    const auto is = [&interface, &member](const QString &i, QLatin1String m) {
        return (interface.isEmpty() || interface == i) && member == m;
    };

    if (interface == propertiesInterface) {
        handleProperties(message);
        return true;
    }
    if (path == m_appPath && is(objectManagerInterface, QLatin1String("GetManagedObjects"))) {
        if (expectSignature(message, QLatin1String("")))
            m_bus.send(message.createReply(QVariant::fromValue(applicationObjects())));
        return true;
    }
    if (path == m_advertisementPath && m_advertisement && is(advertisementInterface, QLatin1String("Release"))) {
        if (expectSignature(message, QLatin1String(""))) {
            // bluetoothd dropped it by itself; nothing left to withdraw.
            m_adv = {};
            m_bus.send(message.createReply());
        }
        return true;
    }
    const int index = characteristicIndex(path);
    if (index >= 0 && (interface.isEmpty() || interface == characteristicInterface)) {
        handleCharacteristic(message, index);
        return true;
    }
    if (!objectInterfaces(path))
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                   QStringLiteral("no object at %1").arg(path));
    else
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                   QStringLiteral("no method %1.%2 at %3").arg(interface, member, path));
    return true;
}

void Peripheral::handleProperties(const QDBusMessage &message)
{
    const std::optional<InterfaceMap> interfaces = objectInterfaces(message.path());
    if (!interfaces) {
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), message.path());
        return;
    }
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (member == QLatin1String("GetAll")) {
        if (!expectSignature(message, QLatin1String("s")))
            return;
        const QString interface = args.at(0).toString();
        if (!interfaces->contains(interface)) {
            replyError(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), interface);
            return;
        }
        m_bus.send(message.createReply(QVariant::fromValue(interfaces->value(interface))));
    } else if (member == QLatin1String("Get")) {
        if (!expectSignature(message, QLatin1String("ss")))
            return;
        const QVariantMap properties = interfaces->value(args.at(0).toString());
        const QString name = args.at(1).toString();
        if (!properties.contains(name)) {
            replyError(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), name);
            return;
        }
        m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
    } else if (member == QLatin1String("Set")) {
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), message.path());
    } else {
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }
}

void Peripheral::handleCharacteristic(const QDBusMessage &message, int index)
{
    const Bt::Characteristic &c = m_service->characteristics.at(index);
    const QString member = message.member();

    if (member == QLatin1String("WriteValue")) {
        if (!expectSignature(message, QLatin1String("aya{sv}")))
            return;
        // A characteristic with a fixed value is read-only, as in the interface's contract.
        if (!(c.properties & (Bt::propertyWrite | Bt::propertyWriteWithoutResponse)) || c.value) {
            replyError(message, errorNotPermitted, QStringLiteral("not writable"));
            return;
        }
        acceptWrite(message);
    } else if (member == QLatin1String("ReadValue")) {
        if (!expectSignature(message, QLatin1String("a{sv}")))
            return;
        if (!(c.properties & Bt::propertyRead) || !c.value) {
            replyError(message, errorNotPermitted, QStringLiteral("not readable"));
            return;
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(0));
        qsizetype offset = 0;
        if (options.contains(QStringLiteral("offset"))) {
            const QVariant v = options.value(QStringLiteral("offset"));
            if (!isUnsignedInteger(v)) {
                replyError(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                           QStringLiteral("offset must be an unsigned integer"));
                return;
            }
            offset = qsizetype(std::min<qulonglong>(v.toULongLong(), qulonglong(c.value->size())));
        }
        m_bus.send(message.createReply(QVariant::fromValue(c.value->mid(offset))));
    } else if (member == QLatin1String("StartNotify") || member == QLatin1String("StopNotify")) {
        if (!expectSignature(message, QLatin1String("")))
            return;
        // bluetoothd names no remote here; without notify or indicate it would not call at all.
        if (!(c.properties & (propertyNotify | propertyIndicate))) {
            replyError(message, errorNotSupported, QStringLiteral("no notifications"));
            return;
        }
        m_bus.send(message.createReply());
        if (member == QLatin1String("StartNotify"))
            m_delegate.peripheralManagerCentralDidSubscribe(*this, Bt::Central{}, c.type);
        else
            m_delegate.peripheralManagerCentralDidUnsubscribe(*this, Bt::Central{}, c.type);
    } else {
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }
}

// ---- Writes -------------------------------------------------------------------------------

void Peripheral::acceptWrite(const QDBusMessage &message)
{
    message.setDelayedReply(true);
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(1));
    const QVariant device = options.value(QStringLiteral("device"));
    if (device.metaType() != QMetaType::fromType<QDBusObjectPath>()) {
        // Nobody to hold it against: answered as every write is, and never carried out.
        answer(message);
        return;
    }
    PendingWrite write{message.arguments().at(0).toByteArray(), qvariant_cast<QDBusObjectPath>(device).path(), message};
    if (m_writeQueue.empty()) {
        const auto it = m_centrals.constFind(write.device);
        if (it != m_centrals.cend()) {
            const QUuid central = it.value();
            deliver(write, central);
            return;
        }
    }
    // Behind an unresolved writer every later write waits, so commands keep their order.
    m_writeQueue.push_back(std::move(write));
    drainWrites();
}

void Peripheral::drainWrites()
{
    while (!m_writeQueue.empty()) {
        const auto it = m_centrals.constFind(m_writeQueue.front().device);
        if (it == m_centrals.cend()) {
            lookUpDevice(m_writeQueue.front().device);
            return;
        }
        const QUuid central = it.value();
        const PendingWrite write = std::move(m_writeQueue.front());
        m_writeQueue.pop_front();
        deliver(write, central);
    }
}

void Peripheral::lookUpDevice(const QString &device)
{
    if (m_lookups.contains(device))
        return;
    m_lookups.insert(device);
    QDBusMessage message = QDBusMessage::createMethodCall(m_owner, device, propertiesInterface, QStringLiteral("Get"));
    message << deviceInterface << QStringLiteral("Address");
    const quint64 epoch = m_epoch;
    call(
        message,
        [this, epoch, device](const QDBusMessage &reply) {
            if (epoch != m_epoch)
                return;
            m_lookups.remove(device);
            const QString adapterAddress = m_adapters.value(m_adapter).address;
            QString address;
            if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("v"))
                address = normalizedAddress(qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant().toString());
            if (!address.isEmpty() && !adapterAddress.isEmpty()) {
                m_centrals.insert(device, QUuid::createUuidV5(centralNamespace,
                                                              (adapterAddress + QLatin1Char('/') + address).toUtf8()));
            } else {
                qCWarning(lcBluez) << "cannot identify" << device << reply.errorName() << reply.errorMessage();
                std::erase_if(m_writeQueue, [this, &device](const PendingWrite &write) {
                    if (write.device != device)
                        return false;
                    answer(write.message);
                    return true;
                });
            }
            drainWrites();
        },
        deviceLookupTimeoutMs);
}

void Peripheral::deliver(const PendingWrite &write, const QUuid &central)
{
    const quint64 token = m_nextToken++;
    m_unanswered.insert(token, write.message);
    m_delegate.peripheralManagerDidReceiveWriteRequests(*this, {Bt::AttRequest{write.value, Bt::Central{central}, token}});
}

void Peripheral::respondToRequest(const Bt::AttRequest &request, Bt::AttResult result)
{
    const auto it = m_unanswered.find(request.token);
    if (it == m_unanswered.end())
        return;
    const QDBusMessage message = it.value();
    m_unanswered.erase(it);
    if (result == Bt::AttResult::success)
        answer(message);
    else
        replyError(message, QStringLiteral("org.bluez.Error.Failed"),
                   QStringLiteral("ATT error %1").arg(int(result)));
}

void Peripheral::answer(const QDBusMessage &message)
{
    m_bus.send(message.createReply());
}

std::unique_ptr<Bt::PeripheralManager> makePeripheralManager(Bt::PeripheralManagerDelegate &delegate)
{
    return std::make_unique<Peripheral>(delegate);
}

} // namespace Bluez

#include "bluezperipheral.moc"
