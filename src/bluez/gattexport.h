#pragma once

#include "bluez/bluezbus.h"
#include "peripheral/peripheralmanager.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QUuid>

#include <optional>

namespace Bluez {

class AdapterWatch;

// One WriteValue call, unpacked: the bytes, the writer's device object path (empty when the
// call names none), the call itself, still to be answered, and the characteristic written.
struct IncomingWrite {
    QByteArray value;
    QString device;
    QDBusMessage message;
    QUuid characteristic;
};

// The objects bluetoothd reads and calls: the GATT application (one service and its
// characteristics) and the advertisement, each under its own subtree per instance.
class GattExport final : public QDBusVirtualObject
{
    Q_OBJECT

public:
    // Calls are taken only from the watch's current bluetoothd.
    GattExport(const QDBusConnection &bus, const AdapterWatch &watch, QObject *parent = nullptr);
    ~GattExport() override;

    QString applicationPath() const { return m_appPath; }
    QString advertisementPath() const { return m_advertisementPath; }

    const std::optional<Bt::Service> &service() const { return m_service; }
    void setService(const std::optional<Bt::Service> &service) { m_service = service; }
    bool hasAdvertisement() const { return m_advertisement.has_value(); }
    void setAdvertisement(const Bt::AdvertisementData &data) { m_advertisement = data; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

signals:
    // A WriteValue on a writable characteristic, not yet answered; the receiver owns the reply.
    void writeRequested(const Bluez::IncomingWrite &write);
    // bluetoothd dropped the advertisement by itself.
    void advertisementReleased();

private:
    QString characteristicPath(int index) const;
    int characteristicIndex(const QString &path) const;
    std::optional<InterfaceMap> objectInterfaces(const QString &path) const;
    ManagedObjects applicationObjects() const;
    void handleProperties(const QDBusMessage &message);
    void handleCharacteristic(const QDBusMessage &message, int index);
    bool expectSignature(const QDBusMessage &message, QLatin1String signature);
    void replyError(const QDBusMessage &message, const QString &name, const QString &text);

    QDBusConnection m_bus;
    const AdapterWatch &m_watch;
    QString m_root;
    QString m_appPath;
    QString m_servicePath;
    QString m_advertisementPath;
    bool m_exported = false;

    std::optional<Bt::Service> m_service;
    std::optional<Bt::AdvertisementData> m_advertisement;
};

} // namespace Bluez
