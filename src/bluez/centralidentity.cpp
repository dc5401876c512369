#include "bluez/centralidentity.h"

#include "bluez/adapterwatch.h"
#include "bluez/bluezbus.h"

#include <QDBusVariant>

namespace Bluez {

namespace {

// Our own namespace for name-based central identifiers; changing it would make every
// remembered remote a stranger again.
const QUuid centralNamespace(QStringLiteral("{8d0f4a3c-51e2-4b7a-9c16-2f5e8a7b3d41}"));

// bluetoothd gives a property lookup this long before the write it belongs to is dropped;
// later writes wait behind it, so it must stay short.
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
    });
}

std::optional<QUuid> CentralIdentity::find(const QString &device) const
{
    const auto it = m_centrals.constFind(device);
    if (it == m_centrals.cend())
        return std::nullopt;
    return it.value();
}

void CentralIdentity::resolve(const QString &device)
{
    if (m_lookups.contains(device))
        return;
    m_lookups.insert(device);
    QDBusMessage message =
        QDBusMessage::createMethodCall(m_watch.owner(), device, propertiesInterface, QStringLiteral("Get"));
    message << deviceInterface << QStringLiteral("Address");
    const quint64 epoch = m_watch.epoch();
    callAsync(
        m_bus, this, message,
        [this, epoch, device](const QDBusMessage &reply) {
            if (epoch != m_watch.epoch())
                return;
            m_lookups.remove(device);
            const QString adapterAddress = m_watch.adapterAddress();
            QString address;
            if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("v"))
                address = normalizedAddress(qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant().toString());
            const bool identified = !address.isEmpty() && !adapterAddress.isEmpty();
            if (identified) {
                m_centrals.insert(device, QUuid::createUuidV5(centralNamespace,
                                                              (adapterAddress + QLatin1Char('/') + address).toUtf8()));
            } else {
                qCWarning(lcBluez) << "cannot identify" << device << reply.errorName() << reply.errorMessage();
            }
            emit resolved(device, identified);
        },
        deviceLookupTimeoutMs);
}

} // namespace Bluez
