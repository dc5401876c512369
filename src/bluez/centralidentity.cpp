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
    : QObject(parent)
    , m_bus(bus)
    , m_watch(watch)
{
    // Identifiers are derived from the adapter's address too, so they go with the adapter.
    const auto forgetAll = [this] { m_centrals.clear(); };
    connect(&watch, &AdapterWatch::adapterLost, this, forgetAll);
    connect(&watch, &AdapterWatch::adapterAddressChanged, this, forgetAll);
    connect(&watch, &AdapterWatch::deviceChanged, this, [this](const QString &device) { m_centrals.remove(device); });
    // Answers still on their way come from a bluetoothd that is gone; they are ignored.
    connect(&watch, &AdapterWatch::bluetoothdLost, this, [this] {
        m_centrals.clear();
        m_lookups.clear();
        m_lookupQueue.clear();
        m_queued.clear();
    });
}

std::optional<QUuid> CentralIdentity::identifierFor(const QString &adapterAddress, const QString &address)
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
        const std::optional<QUuid> identifier =
            known ? identifierFor(m_watch.adapterAddress(), known->address) : std::nullopt;
        if (!identifier)
            return std::nullopt;
        it = m_centrals.insert(device, Bt::Central{*identifier});
    }
    // The watch follows renames of what it announced; a looked-up remote keeps what it was
    // called then.
    if (known) {
        it->name = known->shownName();
        it->address = addressKind(known->addressType);
    }
    return *it;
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
            const std::optional<QUuid> identifier = identifierFor(m_watch.adapterAddress(), found.address);
            if (identifier)
                m_centrals.insert(device, Bt::Central{*identifier, found.shownName(), addressKind(found.addressType)});
            else
                qCWarning(lcBluez) << "cannot identify" << device << reply.errorName() << reply.errorMessage();
            emit resolved(device, identifier.has_value());
        },
        deviceLookupTimeoutMs);
}

} // namespace Bluez
