#include "bluez/bluezperipheral.h"

#include "bluez/adapterwatch.h"
#include "bluez/bluezbus.h"
#include "bluez/centralidentity.h"
#include "bluez/gattexport.h"
#include "bluez/writequeue.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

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

} // namespace

class Peripheral final : public QObject, public Bt::PeripheralManager
{
public:
    explicit Peripheral(Bt::PeripheralManagerDelegate &delegate);
    ~Peripheral() override;

    int state() const override { return m_watch.state(); }
    void removeAllServices() override;
    void addService(const Bt::Service &service) override;
    void startAdvertising(const Bt::AdvertisementData &data) override;
    void respondToRequest(const Bt::AttRequest &request, Bt::AttResult result) override;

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
    template <typename Handler>
    void submit(const Kind &kind, Registration &registration, const QString &path, Handler handler);
    // AlreadyExists once is left over from an earlier registration we lost track of: replace it.
    bool replaceStale(const Kind &kind, const Registration &failed, const QString &path, const QDBusMessage &reply,
                      bool retried);
    void withdraw(const Registration &registration, const Kind &kind, const QString &path);
    void forgetRegistrations();

    Bt::PeripheralManagerDelegate &m_delegate;
    QDBusConnection m_bus;
    AdapterWatch m_watch;
    GattExport m_export;
    CentralIdentity m_identity;
    WriteQueue m_writes;

    Registration m_app;
    Registration m_adv;
    quint64 m_appGeneration = 0;
    quint64 m_advGeneration = 0;
};

Peripheral::Peripheral(Bt::PeripheralManagerDelegate &delegate)
    : m_delegate(delegate)
    , m_bus(QDBusConnection::systemBus())
    , m_watch(m_bus)
    , m_export(m_bus, m_watch)
    , m_identity(m_bus, m_watch)
    , m_writes(m_bus, m_identity)
{
    connect(&m_watch, &AdapterWatch::stateChanged, this, [this] { m_delegate.peripheralManagerDidUpdateState(*this); });
    // A restarted bluetoothd knows nothing of us.
    connect(&m_watch, &AdapterWatch::bluetoothdLost, this, [this] {
        forgetRegistrations();
        // Writes still waiting for their writer's address cannot be identified any more.
        m_writes.dropWaiting();
    });
    connect(&m_watch, &AdapterWatch::adapterLost, this, [this] {
        // Leaving an adapter that is still there must not leave us advertising on it.
        if (m_watch.hasAdapter(m_app.adapter))
            withdraw(m_app, applicationKind, m_export.applicationPath());
        if (m_watch.hasAdapter(m_adv.adapter))
            withdraw(m_adv, advertisementKind, m_export.advertisementPath());
        forgetRegistrations();
    });

    connect(&m_export, &GattExport::writeRequested, &m_writes, &WriteQueue::accept);
    connect(&m_export, &GattExport::subscribed, this, [this](const QUuid &characteristic) {
        m_delegate.peripheralManagerCentralDidSubscribe(*this, Bt::Central{}, characteristic);
    });
    connect(&m_export, &GattExport::unsubscribed, this, [this](const QUuid &characteristic) {
        m_delegate.peripheralManagerCentralDidUnsubscribe(*this, Bt::Central{}, characteristic);
    });
    // Nothing left to withdraw.
    connect(&m_export, &GattExport::advertisementReleased, this, [this] { m_adv = {}; });

    connect(&m_writes, &WriteQueue::received, this, [this](const Bt::AttRequest &request) {
        m_delegate.peripheralManagerDidReceiveWriteRequests(*this, {request});
    });
}

Peripheral::~Peripheral()
{
    // bluetoothd would drop them only when the whole connection goes; another manager in
    // this process must not find them still registered.
    withdraw(m_app, applicationKind, m_export.applicationPath());
    withdraw(m_adv, advertisementKind, m_export.advertisementPath());
}

void Peripheral::removeAllServices()
{
    withdraw(m_app, applicationKind, m_export.applicationPath());
    m_app = {};
    ++m_appGeneration;
    m_export.setService(std::nullopt);
}

void Peripheral::addService(const Bt::Service &service)
{
    m_export.setService(service);
    ++m_appGeneration;
    registerApplication(false);
}

void Peripheral::startAdvertising(const Bt::AdvertisementData &data)
{
    m_export.setAdvertisement(data);
    ++m_advGeneration;
    registerAdvertisement(false);
}

void Peripheral::respondToRequest(const Bt::AttRequest &request, Bt::AttResult result)
{
    m_writes.respond(request.token, result);
}

void Peripheral::registerApplication(bool retried)
{
    // Without an adapter there is nothing to register with; the next power-on report makes
    // the Broadcaster publish again.
    if (!m_export.service() || m_watch.owner().isEmpty() || m_watch.adapter().isEmpty())
        return;
    const quint64 generation = m_appGeneration;
    submit(applicationKind, m_app, m_export.applicationPath(),
           [this, generation, retried](const QDBusMessage &reply) {
               const std::optional<Bt::Service> &service = m_export.service();
               if (generation != m_appGeneration || !service)
                   return;
               if (reply.type() != QDBusMessage::ErrorMessage) {
                   m_delegate.peripheralManagerDidAddService(*this, *service, std::nullopt);
                   return;
               }
               const Registration failed = m_app;
               m_app = {};
               if (replaceStale(applicationKind, failed, m_export.applicationPath(), reply, retried)) {
                   registerApplication(true);
                   return;
               }
               if (reply.errorName() == errorAccessDenied) {
                   m_watch.denyAccess();
                   return;
               }
               const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
               m_delegate.peripheralManagerDidAddService(*this, *service, Bt::Error{text});
           });
}

void Peripheral::registerAdvertisement(bool retried)
{
    if (!m_export.hasAdvertisement() || m_watch.owner().isEmpty() || m_watch.adapter().isEmpty())
        return;
    const quint64 generation = m_advGeneration;
    submit(advertisementKind, m_adv, m_export.advertisementPath(),
           [this, generation, retried](const QDBusMessage &reply) {
               if (generation != m_advGeneration || reply.type() != QDBusMessage::ErrorMessage)
                   return;
               const Registration failed = m_adv;
               m_adv = {};
               if (replaceStale(advertisementKind, failed, m_export.advertisementPath(), reply, retried)) {
                   registerAdvertisement(true);
                   return;
               }
               if (reply.errorName() == errorAccessDenied) {
                   m_watch.denyAccess();
                   return;
               }
               // The Broadcaster does not learn of this; the status keeps saying it advertises.
               qCWarning(lcBluez) << "RegisterAdvertisement failed:" << reply.errorName() << reply.errorMessage();
           });
}

template <typename Handler>
void Peripheral::submit(const Kind &kind, Registration &registration, const QString &path, Handler handler)
{
    // bluetoothd refuses a second registration of the same path (AlreadyExists): withdraw first.
    withdraw(registration, kind, path);
    registration = {true, m_watch.owner(), m_watch.adapter()};
    QDBusMessage message = QDBusMessage::createMethodCall(m_watch.owner(), m_watch.adapter(), kind.manager,
                                                          kind.registerMethod);
    message << QVariant::fromValue(QDBusObjectPath(path)) << QVariantMap();
    // bluetoothd reads our objects before it answers, so this must never block.
    callAsync(m_bus, this, message, std::move(handler));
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
    if (!registration.active || registration.owner != m_watch.owner() || m_watch.owner().isEmpty())
        return;
    QDBusMessage message =
        QDBusMessage::createMethodCall(registration.owner, registration.adapter, kind.manager, kind.unregisterMethod);
    message << QVariant::fromValue(QDBusObjectPath(path));
    callAsync(m_bus, this, message, [method = kind.unregisterMethod](const QDBusMessage &reply) {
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

std::unique_ptr<Bt::PeripheralManager> makePeripheralManager(Bt::PeripheralManagerDelegate &delegate)
{
    return std::make_unique<Peripheral>(delegate);
}

} // namespace Bluez
