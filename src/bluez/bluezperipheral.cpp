#include "bluez/bluezperipheral.h"

#include "bluez/adapterwatch.h"
#include "bluez/bluezbus.h"
#include "bluez/bonding.h"
#include "bluez/centralidentity.h"
#include "bluez/gattexport.h"
#include "bluez/linkwatch.h"
#include "bluez/systempairingwatch.h"
#include "bluez/writequeue.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace Bluez {

namespace {

const QString errorAlreadyExists = QStringLiteral("org.bluez.Error.AlreadyExists");
const QString errorDoesNotExist = QStringLiteral("org.bluez.Error.DoesNotExist");

// The two things we ask bluetoothd to hold, as it spells them.
struct Kind {
    QString manager;
    QString registerMethod;
    QString unregisterMethod;
};
const Kind applicationKind{gattManagerInterface, QStringLiteral("RegisterApplication"),
                           QStringLiteral("UnregisterApplication")};
const Kind advertisementKind{advertisingManagerInterface, QStringLiteral("RegisterAdvertisement"),
                             QStringLiteral("UnregisterAdvertisement")};

// What the user is shown of a refusal: bluetoothd's words, else the name of its error.
QString refusalText(const QDBusMessage &reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

// After the system bus went away, how soon to look for it again: growing, then steady.
constexpr int firstReconnectDelayMs = 1000;
constexpr int longestReconnectDelayMs = 30000;

// Everything that lives on one connection to the system bus; made anew when the bus returns.
struct Session {
    Session(const QDBusConnection &connection, const QString &adapter, Diag::Log &log, WriteQueue::Handler onWrite)
        : bus(connection), watch(bus, adapter), exported(bus, watch), identity(bus, watch), links(watch),
          writes(bus, identity, std::move(onWrite)), bonding(bus, watch, identity, log), systemPairing(watch)
    {}
    QDBusConnection bus;
    AdapterWatch watch;
    GattExport exported;
    CentralIdentity identity;
    LinkWatch links;
    WriteQueue writes;
    Bonding bonding;
    SystemPairingWatch systemPairing;
};

} // namespace

class Peripheral final : public QObject, public Bt::PeripheralManager
{
public:
    Peripheral(Bt::PeripheralManagerDelegate &delegate, const QString &adapter, Diag::Log &log);
    ~Peripheral() override;

    int state() const override { return m_session ? m_session->watch.state() : Bt::stateNoSystemBus; }
    QString adapterName() const override
    {
        return m_session ? m_session->watch.adapter().section(QLatin1Char('/'), -1) : QString();
    }
    void removeAllServices() override;
    void addService(const Bt::Service &service) override;
    void startAdvertising(const Bt::AdvertisementData &data) override;
    void stopAdvertising() override;
    void secureCentral(const Bt::Central &central) override;
    void forgetCentral(const Bt::Central &central) override;

private:
    // What we asked bluetoothd to hold, and where: it has to be withdrawn from the same place.
    struct Registration {
        bool active = false;
        QString owner;
        QString adapter;
    };

    void registerApplication(bool retried);
    void registerAdvertisement(bool retried);
    // Sends the Register call and records it; the handler gets bluetoothd's answer.
    template<typename Handler>
    void submit(const Kind &kind, Registration &registration, const QString &path, Handler handler);
    // What a refused registration leads to: once more after clearing a stale one, the
    // unauthorized state, or a failure to report.
    enum class Refusal { retry, denied, failed };
    Refusal refused(const Kind &kind, Registration &registration, const QString &path, const QDBusMessage &reply,
                    bool retried);
    // AlreadyExists once is left over from an earlier registration we lost track of: replace it.
    bool replaceStale(const Kind &kind, const Registration &failed, const QString &path, const QDBusMessage &reply,
                      bool retried);
    void withdraw(const Registration &registration, const Kind &kind, const QString &path);
    void forgetRegistrations();
    // Connects to the system bus and wires a session to it; false when the bus is not there.
    bool openSession();
    void onBusLost();
    void reconnect();

    Bt::PeripheralManagerDelegate &m_delegate;
    const QString m_adapter;
    Diag::Log &m_log;
    std::unique_ptr<Session> m_session;
    QString m_connectionName;
    quint64 m_connections = 0;
    QTimer m_reconnect;
    int m_reconnectDelayMs = firstReconnectDelayMs;

    Registration m_app;
    Registration m_adv;
    quint64 m_appGeneration = 0;
    quint64 m_advGeneration = 0;
};

Peripheral::Peripheral(Bt::PeripheralManagerDelegate &delegate, const QString &adapter, Diag::Log &log)
    : m_delegate(delegate), m_adapter(adapter), m_log(log)
{
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &Peripheral::reconnect);
    if (!openSession()) {
        qCWarning(lcBluez) << "no system bus; trying again shortly";
        m_reconnect.start(m_reconnectDelayMs);
        // Said once, as every state is, from the event loop: the delegate is still being made.
        // The attempts after this one change nothing until one succeeds, and the session
        // reports from then on.
        QMetaObject::invokeMethod(
            this, [this] { m_delegate.peripheralManagerDidUpdateState(*this); }, Qt::QueuedConnection);
    }
}

bool Peripheral::openSession()
{
    // A lost connection cannot be revived, and a name maps to one connection for good: each
    // attempt takes a name of its own.
    m_connectionName = QStringLiteral("flipmote-system-%1").arg(++m_connections);
    const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_connectionName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    m_session =
        std::make_unique<Session>(bus, m_adapter, m_log, [this](const QString &device, const Bt::AttRequest &request) {
            m_session->links.wrote(device, request.central);
            return m_delegate.peripheralManagerDidReceiveWrite(*this, request);
        });
    AdapterWatch &watch = m_session->watch;
    GattExport &exported = m_session->exported;
    WriteQueue &writes = m_session->writes;

    connect(&watch, &AdapterWatch::stateChanged, this, [this] {
        // The core counts links afresh after every state report; so do we, or a link still up
        // would never be reported again.
        m_session->links.clear();
        m_delegate.peripheralManagerDidUpdateState(*this);
    });
    // Queued: the session that reports it is torn down in answer.
    connect(&watch, &AdapterWatch::busLost, this, &Peripheral::onBusLost, Qt::QueuedConnection);
    // A restarted bluetoothd knows nothing of us.
    connect(&watch, &AdapterWatch::bluetoothdLost, this, [this] {
        forgetRegistrations();
        // Writes still waiting for their writer's address cannot be identified any more.
        m_session->writes.dropWaiting();
    });
    connect(&watch, &AdapterWatch::adapterLost, this, [this] {
        // Leaving an adapter that is still there must not leave us advertising on it.
        if (m_session->watch.hasAdapter(m_app.adapter))
            withdraw(m_app, applicationKind, m_session->exported.applicationPath());
        if (m_session->watch.hasAdapter(m_adv.adapter))
            withdraw(m_adv, advertisementKind, m_session->exported.advertisementPath());
        forgetRegistrations();
    });

    connect(&exported, &GattExport::writeRequested, &writes, &WriteQueue::accept);
    // Nothing left to withdraw.
    connect(&exported, &GattExport::advertisementReleased, this, [this] { m_adv = {}; });

    connect(&m_session->links, &LinkWatch::linkUp, this,
            [this](const Bt::Central &central) { m_delegate.peripheralManagerCentralDidConnect(*this, central); });
    connect(&m_session->links, &LinkWatch::linkDown, this,
            [this](const Bt::Central &central) { m_delegate.peripheralManagerCentralDidDisconnect(*this, central); });
    connect(&m_session->systemPairing, &SystemPairingWatch::changed, this,
            [this](const QString &, const QString &address, Bt::SystemPairing event, const QString &service) {
                const std::optional<CentralId> id =
                    CentralIdentity::identifierFor(m_session->watch.adapterAddress(), address);
                if (id)
                    m_delegate.peripheralManagerCentralSystemPairing(*this, Bt::Central{*id}, event, service);
            });
    connect(&m_session->bonding, &Bonding::identifierChanged, this,
            [this](const CentralId &previous, const CentralId &current) {
                m_delegate.peripheralManagerCentralDidChangeIdentifier(*this, Bt::Central{previous},
                                                                       Bt::Central{current});
            });
    return true;
}

void Peripheral::onBusLost()
{
    if (!m_session || m_session->bus.isConnected())
        return;
    qCWarning(lcBluez) << "lost the system bus; trying to reconnect";
    forgetRegistrations();
    m_session.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_reconnectDelayMs = firstReconnectDelayMs;
    m_reconnect.start(m_reconnectDelayMs);
    m_delegate.peripheralManagerDidUpdateState(*this);
}

void Peripheral::reconnect()
{
    if (m_session)
        return;
    if (openSession()) {
        qCInfo(lcBluez) << "connected to the system bus again";
        m_reconnectDelayMs = firstReconnectDelayMs;
        return;
    }
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, longestReconnectDelayMs);
    m_reconnect.start(m_reconnectDelayMs);
}

Peripheral::~Peripheral()
{
    // bluetoothd would drop them only when the whole connection goes; another manager in
    // this process must not find them still registered.
    if (m_session) {
        withdraw(m_app, applicationKind, m_session->exported.applicationPath());
        withdraw(m_adv, advertisementKind, m_session->exported.advertisementPath());
    }
    m_session.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void Peripheral::removeAllServices()
{
    if (!m_session)
        return;
    withdraw(m_app, applicationKind, m_session->exported.applicationPath());
    m_app = {};
    ++m_appGeneration;
    m_session->exported.setService(std::nullopt);
}

void Peripheral::addService(const Bt::Service &service)
{
    // Without a bus there is nothing to publish to; the state report after reconnecting
    // makes the Broadcaster publish again.
    if (!m_session)
        return;
    m_session->exported.setService(service);
    ++m_appGeneration;
    registerApplication(false);
}

void Peripheral::startAdvertising(const Bt::AdvertisementData &data)
{
    if (!m_session)
        return;
    m_session->exported.setAdvertisement(data);
    ++m_advGeneration;
    registerAdvertisement(false);
}

void Peripheral::stopAdvertising()
{
    if (!m_session)
        return;
    withdraw(m_adv, advertisementKind, m_session->exported.advertisementPath());
    m_adv = {};
    ++m_advGeneration;
}

void Peripheral::secureCentral(const Bt::Central &central)
{
    if (m_session)
        m_session->bonding.secure(central.identifier);
}

void Peripheral::forgetCentral(const Bt::Central &central)
{
    if (m_session)
        m_session->bonding.forget(central.identifier);
}

void Peripheral::registerApplication(bool retried)
{
    // Without an adapter there is nothing to register with; the next power-on report makes
    // the Broadcaster publish again.
    if (!m_session || !m_session->exported.service() || m_session->watch.owner().isEmpty()
        || m_session->watch.adapter().isEmpty())
        return;
    const quint64 generation = m_appGeneration;
    submit(applicationKind, m_app, m_session->exported.applicationPath(),
           [this, generation, retried](const QDBusMessage &reply) {
               const std::optional<Bt::Service> &service = m_session->exported.service();
               if (generation != m_appGeneration || !service)
                   return;
               if (reply.type() != QDBusMessage::ErrorMessage) {
                   m_delegate.peripheralManagerDidAddService(*this, *service, std::nullopt);
                   return;
               }
               switch (refused(applicationKind, m_app, m_session->exported.applicationPath(), reply, retried)) {
               case Refusal::retry:
                   registerApplication(true);
                   return;
               case Refusal::denied:
                   return;
               case Refusal::failed:
                   break;
               }
               m_delegate.peripheralManagerDidAddService(*this, *service, Bt::Error{refusalText(reply)});
           });
}

void Peripheral::registerAdvertisement(bool retried)
{
    if (!m_session || !m_session->exported.hasAdvertisement() || m_session->watch.owner().isEmpty()
        || m_session->watch.adapter().isEmpty())
        return;
    const quint64 generation = m_advGeneration;
    submit(advertisementKind, m_adv, m_session->exported.advertisementPath(),
           [this, generation, retried](const QDBusMessage &reply) {
               if (generation != m_advGeneration)
                   return;
               if (reply.type() != QDBusMessage::ErrorMessage) {
                   m_delegate.peripheralManagerDidStartAdvertising(*this, std::nullopt);
                   return;
               }
               switch (refused(advertisementKind, m_adv, m_session->exported.advertisementPath(), reply, retried)) {
               case Refusal::retry:
                   registerAdvertisement(true);
                   return;
               case Refusal::denied:
                   return;
               case Refusal::failed:
                   break;
               }
               qCWarning(lcBluez) << "RegisterAdvertisement failed:" << reply.errorName() << reply.errorMessage();
               m_delegate.peripheralManagerDidStartAdvertising(*this, Bt::Error{refusalText(reply)});
           });
}

Peripheral::Refusal Peripheral::refused(const Kind &kind, Registration &registration, const QString &path,
                                        const QDBusMessage &reply, bool retried)
{
    const Registration failed = registration;
    registration = {};
    if (replaceStale(kind, failed, path, reply, retried))
        return Refusal::retry;
    if (reply.errorName() == errorAccessDenied) {
        m_session->watch.denyAccess();
        return Refusal::denied;
    }
    return Refusal::failed;
}

template<typename Handler>
void Peripheral::submit(const Kind &kind, Registration &registration, const QString &path, Handler handler)
{
    // bluetoothd refuses a second registration of the same path (AlreadyExists): withdraw first.
    withdraw(registration, kind, path);
    registration = {true, m_session->watch.owner(), m_session->watch.adapter()};
    QDBusMessage message = QDBusMessage::createMethodCall(m_session->watch.owner(), m_session->watch.adapter(),
                                                          kind.manager, kind.registerMethod);
    message << QVariant::fromValue(QDBusObjectPath(path)) << QVariantMap();
    // bluetoothd reads our objects before it answers, so this must never block.
    callAsync(m_session->bus, &m_session->watch, message, std::move(handler));
}

bool Peripheral::replaceStale(const Kind &kind, const Registration &failed, const QString &path,
                              const QDBusMessage &reply, bool retried)
{
    if (reply.errorName() != errorAlreadyExists || retried)
        return false;
    Registration stale = failed;
    stale.active = true;
    withdraw(stale, kind, path);
    return true;
}

void Peripheral::withdraw(const Registration &registration, const Kind &kind, const QString &path)
{
    if (!m_session || !registration.active || registration.owner != m_session->watch.owner()
        || m_session->watch.owner().isEmpty())
        return;
    QDBusMessage message =
        QDBusMessage::createMethodCall(registration.owner, registration.adapter, kind.manager, kind.unregisterMethod);
    message << QVariant::fromValue(QDBusObjectPath(path));
    callAsync(m_session->bus, &m_session->watch, message, [method = kind.unregisterMethod](const QDBusMessage &reply) {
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

std::unique_ptr<Bt::PeripheralManager> makePeripheralManager(Bt::PeripheralManagerDelegate &delegate, Diag::Log &log)
{
    return std::make_unique<Peripheral>(delegate, QString(), log);
}

Bt::PeripheralManagerFactory peripheralManagerOn(const QString &adapter, Diag::Log &log)
{
    return [adapter, &log](Bt::PeripheralManagerDelegate &delegate) -> std::unique_ptr<Bt::PeripheralManager> {
        return std::make_unique<Peripheral>(delegate, adapter, log);
    };
}

std::optional<QString> adapterChoice(const QString &text)
{
    // Anchored as a whole: "$" alone also matches before a final line feed, and "hci0\n" is no
    // adapter anyone has. The kernel writes the number without leading zeros: "hci01" never is one.
    static const QRegularExpression name(QRegularExpression::anchoredPattern(QStringLiteral("hci(0|[1-9][0-9]{0,2})")));
    if (name.match(text).hasMatch())
        return text;
    const QString address = normalizedAddress(text);
    if (!address.isEmpty())
        return address;
    return std::nullopt;
}

} // namespace Bluez
