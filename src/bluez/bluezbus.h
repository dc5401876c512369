#pragma once

// Names, types and the call helper that more than one part of the BlueZ back end speaks.

#include "peripheral/peripheralmanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QVariantMap>

namespace Bluez {

Q_DECLARE_LOGGING_CATEGORY(lcBluez)

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

inline const QString objectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
inline const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString adapterInterface = QStringLiteral("org.bluez.Adapter1");
inline const QString gattManagerInterface = QStringLiteral("org.bluez.GattManager1");
inline const QString advertisingManagerInterface = QStringLiteral("org.bluez.LEAdvertisingManager1");
inline const QString deviceInterface = QStringLiteral("org.bluez.Device1");

inline const QString errorAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// Makes InterfaceMap and ManagedObjects known to QtDBus; safe to call any number of times.
void registerTypes();

// "AA:BB:CC:DD:EE:FF" in upper case, or empty when the text is no Bluetooth address.
QString normalizedAddress(const QString &text);

// The longest name a Bluetooth device can have, in UTF-8 bytes. A remote chooses its name, so
// nothing longer is kept, whatever bluetoothd passes on.
inline constexpr qsizetype maxNameBytes = 248;

// A Device1 name property (Alias or Name) as kept: text as it came, cut to maxNameBytes on a
// character boundary. A name sent as bytes rather than text is read as UTF-8, each invalid
// sequence becoming U+FFFD; any other type gives no name.
QString deviceName(const QVariant &value);

// What Device1's AddressType says of how the remote chose its address.
Bt::AddressKind addressKind(const QString &addressType);

// The handler runs from the event loop, and not at all if context is destroyed first.
template<typename Handler>
void callAsync(const QDBusConnection &bus, QObject *context, const QDBusMessage &message, Handler handler,
               int timeoutMs = -1)
{
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, handler = std::move(handler)] {
        watcher->deleteLater();
        handler(watcher->reply());
    });
}

} // namespace Bluez
