#include "bluez/centralidentity.h"

#include "bluez/adapterwatch.h"
#include "bluez/bluezbus.h"

#include <QDBusArgument>

namespace Bluez {

namespace {

// Our own namespace for name-based central identifiers; changing it would make every
// remembered remote a stranger again.
const QUuid centralNamespace(QStringLiteral("{8d0f4a3c-51e2-4b7a-9c16-2f5e8a7b3d41}"));

// bluetoothd gives a property lookup this long before the writes it belongs to are dropped;
// that writer's later writes wait behind it, so it must stay short.
constexpr int deviceLookupTimeoutMs = 2000;

} // namespace

CentralIdentity::CentralIdentity(const QDBusConnection &bus, const AdapterWatch &watch, QObject *parent)
    : QObject(parent), m_bus(bus), m_watch(watch)
{
    // Identifiers are derived from the adapter's address too, so they go with the adapter.
    connect(&watch, &AdapterWatch::adapterLost, this, &CentralIdentity::clear);
    connect(&watch, &AdapterWatch::adapterAddressChanged, this, &CentralIdentity::clear);
    connect(&watch, &AdapterWatch::deviceChanged, this, [this](const QString &device) { erase(device); });
    // Answers still on their way come from a bluetoothd that is gone; they are ignored.
    connect(&watch, &AdapterWatch::bluetoothdLost, this, [this] {
        clear();
        m_lookups.clear();
        m_lookupQueue.clear();
        m_queued.clear();
    });
}

std::optional<CentralId> CentralIdentity::identifierFor(const QString &adapterAddress, const QString &address)
{
    if (adapterAddress.isEmpty() || address.isEmpty())
        return std::nullopt;
    return QUuid::createUuidV5(centralNamespace, (adapterAddress + QLatin1Char('/') + address).toUtf8());
}

std::optional<Bt::Central> CentralIdentity::find(const QString &device) const
{
    const AdapterWatch::Device *known = m_watch.device(device);
    // Every write asks: the name-based identifier is made once per device and kept until the
    // watch says the device changed or went.
    auto it = m_centrals.find(device);
    if (it == m_centrals.end()) {
        const std::optional<CentralId> identifier =
            known ? identifierFor(m_watch.adapterAddress(), known->address) : std::nullopt;
        if (!identifier)
            return std::nullopt;
        remember(device, Bt::Central{*identifier});
        it = m_centrals.find(device);
    }
    // The watch follows renames of what it announced; a looked-up remote keeps what it was
    // called then.
    if (known) {
        it->name = known->shownName();
        it->address = addressKind(known->addressType);
    }
    return *it;
}

bool CentralIdentity::isAnnounced(const QString &device) const
{
    const QString adapter = m_watch.adapter();
    return !adapter.isEmpty() && device.startsWith(adapter + QLatin1Char('/')) && m_watch.device(device);
}

void CentralIdentity::remember(const QString &device, const Bt::Central &central) const
{
    if (const auto previous = m_centrals.constFind(device); previous != m_centrals.cend()) {
        if (const auto back = m_devices.constFind(previous->identifier); back != m_devices.cend() && *back == device)
            m_devices.erase(back);
    }
    m_centrals.insert(device, central);
    // A remote only looked up is not one the bonding can act on.
    if (isAnnounced(device))
        m_devices.insert(central.identifier, device);
}

void CentralIdentity::erase(const QString &device) const
{
    const auto it = m_centrals.constFind(device);
    if (it == m_centrals.cend())
        return;
    if (const auto back = m_devices.constFind(it->identifier); back != m_devices.cend() && *back == device)
        m_devices.erase(back);
    m_centrals.erase(it);
}

void CentralIdentity::clear()
{
    m_centrals.clear();
    m_devices.clear();
}

QString CentralIdentity::deviceOf(const CentralId &identifier) const
{
    if (m_watch.adapter().isEmpty() || identifier.uuid().isNull())
        return {};
    if (const auto it = m_devices.constFind(identifier); it != m_devices.cend()) {
        if (isAnnounced(*it))
            return *it;
        // Gone without a word: bluetoothd's inventory was read afresh.
        const QString gone = *it;
        erase(gone);
    }
    // Remotes announced but not yet written or looked for: each gets its identifier now, once.
    const QHash<QString, AdapterWatch::Device> &devices = m_watch.devices();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        if (m_centrals.contains(it.key()) || !isAnnounced(it.key()))
            continue;
        if (const std::optional<Bt::Central> central = find(it.key()); central && central->identifier == identifier)
            return it.key();
    }
    return {};
}

void CentralIdentity::resolve(const QString &device)
{
    if (m_lookups.contains(device) || m_queued.contains(device))
        return;
    if (m_lookups.size() >= maxLookupsInFlight) {
        m_lookupQueue.push_back(device);
        m_queued.insert(device);
        return;
    }
    startLookup(device);
}

void CentralIdentity::lookupDone(const QString &device)
{
    m_lookups.remove(device);
    while (!m_lookupQueue.empty() && m_lookups.size() < maxLookupsInFlight) {
        const QString next = m_lookupQueue.front();
        m_lookupQueue.pop_front();
        m_queued.remove(next);
        startLookup(next);
    }
}

void CentralIdentity::startLookup(const QString &device)
{
    m_lookups.insert(device);
    // All of Device1 in one answer: the address for the identifier, and the name and address
    // type the write is delivered with.
    QDBusMessage message =
        QDBusMessage::createMethodCall(m_watch.owner(), device, propertiesInterface, QStringLiteral("GetAll"));
    message << deviceInterface;
    const quint64 epoch = m_watch.epoch();
    callAsync(
        m_bus, this, message,
        [this, epoch, device](const QDBusMessage &reply) {
            if (epoch != m_watch.epoch())
                return;
            lookupDone(device);
            AdapterWatch::Device found;
            if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("a{sv}"))
                found.merge(qdbus_cast<QVariantMap>(reply.arguments().at(0)));
            const std::optional<CentralId> identifier = identifierFor(m_watch.adapterAddress(), found.address);
            if (identifier)
                remember(device, Bt::Central{*identifier, found.shownName(), addressKind(found.addressType)});
            else
                qCWarning(lcBluez) << "cannot identify" << device << reply.errorName() << reply.errorMessage();
            emit resolved(device, identifier.has_value());
        },
        deviceLookupTimeoutMs);
}

} // namespace Bluez
