/*
 * Puts a GATT service, its characteristics and an advertisement on D-Bus as one virtual object,
 * whose paths are worked out per call instead of being registered one by one. Calls enter through
 * handleMessage, which checks the sender, then routes by interface and path to the property,
 * object-list, release or characteristic code. What exists at a path is decided in one place,
 * objectInterfaces, so property reads, introspection and the object list agree with each other.
 * Everything is computed from the service and advertisement held at that moment. Reads are
 * answered here from fixed values, while writes leave as a signal with their reply still owed.
 */
#include "bluez/gattexport.h"

#include "bluez/adapterwatch.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <atomic>

namespace Bluez {

namespace {

const QString serviceInterface = QStringLiteral("org.bluez.GattService1");
const QString characteristicInterface = QStringLiteral("org.bluez.GattCharacteristic1");
const QString advertisementInterface = QStringLiteral("org.bluez.LEAdvertisement1");

const QString errorNotAuthorized = QStringLiteral("org.bluez.Error.NotAuthorized");
const QString errorNotPermitted = QStringLiteral("org.bluez.Error.NotPermitted");
const QString errorNotSupported = QStringLiteral("org.bluez.Error.NotSupported");

// Bits of the characteristic properties field that the Bt interface does not name.
constexpr quint8 propertyBroadcast = 0x01;
constexpr quint8 propertyNotify = 0x10;
constexpr quint8 propertyIndicate = 0x20;

// The hyphenated lower-case form without braces; QUuid's default text has braces, which BlueZ's
// UUID strings do not.
QString bluezUuid(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

// Turns the bit field into the words BlueZ expects in Flags. Each bit is tested on its own, so
// 0x30 gives "notify" and "indicate", zero gives an empty list, and bits not tested here are
// dropped silently.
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

// Goes by the type inside the D-Bus variant, not by whether it could be converted: a string "5" or
// a double is refused. Signed types pass when not negative. This has to run before toULongLong(),
// which would turn -1 into a huge number.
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

} // namespace

GattExport::GattExport(const QDBusConnection &bus, const AdapterWatch &watch, QObject *parent)
    : QDBusVirtualObject(parent), m_bus(bus), m_watch(watch)
{
    registerTypes();
    // Each instance gets its own subtree, so a second manager in the process never collides.
    static std::atomic<int> instances{0};
    // The counter is taken and raised in one atomic step, so the first instance gets
    // /org/flipmote/peripheral0 and the next peripheral1. Numbers are not reused when an instance
    // is destroyed. All other paths are built on this one and must stay below it to reach
    // handleMessage.
    m_root = QStringLiteral("/org/flipmote/peripheral%1").arg(instances++);
    m_appPath = m_root + QStringLiteral("/app");
    m_servicePath = m_appPath + QStringLiteral("/service0");
    m_advertisementPath = m_root + QStringLiteral("/advertisement0");

    if (m_bus.isConnected()) {
        // SubPath sends calls for every path below the root to this one object. A new service or
        // advertisement therefore needs no registration of its own; replacing the member is
        // enough.
        m_exported = m_bus.registerVirtualObject(m_root, this, QDBusConnection::SubPath);
        if (!m_exported)
            qCWarning(lcBluez) << "cannot export" << m_root << m_bus.lastError().message();
    }
}

GattExport::~GattExport()
{
    // Only a registration that succeeded is undone, as after a failed one the path may belong to
    // something else on this connection.
    if (m_exported)
        m_bus.unregisterObject(m_root, QDBusConnection::UnregisterTree);
}

QString GattExport::characteristicPath(int index) const
{
    return m_servicePath + QStringLiteral("/char") + QString::number(index);
}

// The inverse of characteristicPath(), with -1 for whatever is not a characteristic of the current
// service. A result of 0 or more also promises that m_service is set and the index is in range,
// which callers rely on when they use at() unchecked.
int GattExport::characteristicIndex(const QString &path) const
{
    if (!m_service)
        return -1;
    const QString prefix = m_servicePath + QStringLiteral("/char");
    if (!path.startsWith(prefix))
        return -1;
    bool ok = false;
    const int index = QStringView(path).mid(prefix.size()).toInt(&ok);
    // Rebuilding the path and comparing rejects other spellings of a number. With two
    // characteristics "char1" gives 1 and "char2" is out of range, while "char01" parses as 1 but
    // rebuilds as "char1" and is refused, so each object has exactly one path.
    if (!ok || index < 0 || index >= m_service->characteristics.size() || characteristicPath(index) != path)
        return -1;
    return index;
}

// Nothing means there is no object at the path; an empty map means there is one without
// properties, as with the application root. Callers must keep the two apart: the first leads to
// UnknownObject, the second to errors about the interface or property.
std::optional<InterfaceMap> GattExport::objectInterfaces(const QString &path) const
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
        return InterfaceMap{
            {serviceInterface,
             {{QStringLiteral("UUID"), bluezUuid(m_service->type)}, {QStringLiteral("Primary"), m_service->primary}}}};
    const int index = characteristicIndex(path);
    if (index < 0)
        return std::nullopt;
    const Bt::Characteristic &c = m_service->characteristics.at(index);
    // Service must go out as a D-Bus object path, not a string, so it is wrapped in
    // QDBusObjectPath; the type is part of what the receiver checks.
    return InterfaceMap{{characteristicInterface,
                         {{QStringLiteral("UUID"), bluezUuid(c.type)},
                          {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(m_servicePath))},
                          {QStringLiteral("Flags"), characteristicFlags(c.properties)}}}};
}

// The reply to GetManagedObjects: the service and its characteristics, but neither the application
// root nor the advertisement. Without a service it is empty. The dereferences hold because
// m_service is set and each index comes from its own list, so objectInterfaces() finds every path
// asked for.
ManagedObjects GattExport::applicationObjects() const
{
    ManagedObjects objects;
    if (!m_service)
        return objects;
    objects.insert(QDBusObjectPath(m_servicePath), *objectInterfaces(m_servicePath));
    for (int i = 0; i < m_service->characteristics.size(); ++i)
        objects.insert(QDBusObjectPath(characteristicPath(i)), *objectInterfaces(characteristicPath(i)));
    return objects;
}

QString GattExport::introspect(const QString &path) const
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
    // The application root has an empty map and so offers no Properties interface; the service,
    // having no methods of its own, offers only this one.
    if (interfaces && !interfaces->isEmpty())
        xml +=
            QStringLiteral("<interface name=\"org.freedesktop.DBus.Properties\">"
                           "<method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                           "<arg type=\"v\" direction=\"out\"/></method>"
                           "<method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/>"
                           "<arg type=\"a{sv}\" direction=\"out\"/></method></interface>");
    return xml;
}

void GattExport::replyError(const QDBusMessage &message, const QString &name, const QString &text)
{
    m_bus.send(message.createErrorReply(name, text));
}

// On a mismatch the error has already been sent, so a caller must return without replying again.
// It has to come before arguments are indexed: a matching signature is what guarantees that at(0)
// or at(1) exists and has the expected type.
bool GattExport::expectSignature(const QDBusMessage &message, QLatin1String signature)
{
    if (message.signature() == signature)
        return true;
    replyError(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
               QStringLiteral("%1 takes \"%2\", not \"%3\"").arg(message.member(), signature, message.signature()));
    return false;
}

// Returning true tells QtDBus the call is dealt with, so each path that does so has to answer it,
// or hand it on to be answered as WriteValue does. False is kept for messages that are not method
// calls.
bool GattExport::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Only bluetoothd may drive these objects; anyone else on the bus could otherwise forge
    // a remote's writes.
    if (m_watch.owner().isEmpty() || message.service() != m_watch.owner()) {
        replyError(message, errorNotAuthorized, QStringLiteral("only org.bluez may call this"));
        return true;
    }

    const QString path = message.path();
    const QString interface = message.interface();
    const QString member = message.member();
    // D-Bus lets a caller leave out the interface, in which case the member name alone decides.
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
            emit advertisementReleased();
            m_bus.send(message.createReply());
        }
        return true;
    }
    const int index = characteristicIndex(path);
    if (index >= 0 && (interface.isEmpty() || interface == characteristicInterface)) {
        handleCharacteristic(message, index);
        return true;
    }
    // Reached when nothing above took the call. The path is looked up once more only to choose the
    // error: a wrong path, or a real object without that method, such as StartNotify on the
    // service.
    if (!objectInterfaces(path))
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                   QStringLiteral("no object at %1").arg(path));
    else
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                   QStringLiteral("no method %1.%2 at %3").arg(interface, member, path));
    return true;
}

void GattExport::handleProperties(const QDBusMessage &message)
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
        // An unknown interface yields an empty map here, so it ends in the same InvalidArgs error
        // as an unknown property.
        const QVariantMap properties = interfaces->value(args.at(0).toString());
        const QString name = args.at(1).toString();
        if (!properties.contains(name)) {
            replyError(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), name);
            return;
        }
        // The QDBusVariant wrapper gives the reply the signature "v" that Get promises; without it
        // the bare value would go out, a plain "s" for a UUID.
        m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
    } else if (member == QLatin1String("Set")) {
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), message.path());
    } else {
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }
}

void GattExport::handleCharacteristic(const QDBusMessage &message, int index)
{
    // A reference into m_service, valid only until the service is replaced. A receiver of
    // writeRequested may do that, so nothing below the emit uses it, and the signal carries its
    // own copy of the UUID.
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
        // Tells QtDBus that the answer comes later. From here on nothing in this class replies;
        // whoever receives writeRequested must, using the message passed along.
        message.setDelayedReply(true);
        // A nested a{sv} arrives still packed as a QDBusArgument, hence qdbus_cast. Only a true
        // object path counts as the device; if it is missing or of another type, the path stays
        // empty and the write is still passed on.
        const QVariant device = qdbus_cast<QVariantMap>(message.arguments().at(1)).value(QStringLiteral("device"));
        QString devicePath;
        if (device.metaType() == QMetaType::fromType<QDBusObjectPath>())
            devicePath = qvariant_cast<QDBusObjectPath>(device).path();
        emit writeRequested(IncomingWrite{message.arguments().at(0).toByteArray(), devicePath, message, c.type});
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
            // Clamped while still unsigned 64-bit, before narrowing to the signed qsizetype, so a
            // huge offset cannot turn negative. For a 5-byte value, offset 2 returns the last 3
            // bytes, and offset 9 becomes 5 and returns an empty array instead of an error.
            offset = qsizetype(std::min<qulonglong>(v.toULongLong(), qulonglong(c.value->size())));
        }
        m_bus.send(message.createReply(QVariant::fromValue(c.value->mid(offset))));
    } else if (member == QLatin1String("StartNotify") || member == QLatin1String("StopNotify")) {
        // The program sends no notifications; bluetoothd would not call without notify or
        // indicate, and names no remote when it does.
        if (expectSignature(message, QLatin1String("")))
            replyError(message, errorNotSupported, QStringLiteral("no notifications"));
    } else {
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }
}

} // namespace Bluez
