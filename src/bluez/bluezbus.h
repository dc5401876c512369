#pragma once

// Names, types and the call helper that more than one part of the BlueZ back end speaks.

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

// The handler runs from the event loop, and not at all if context is destroyed first.
template <typename Handler>
void callAsync(const QDBusConnection &bus, QObject *context, const QDBusMessage &message, Handler handler,
               int timeoutMs = -1)
{
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, handler = std::move(handler)] {
                         watcher->deleteLater();
                         handler(watcher->reply());
                     });
}

} // namespace Bluez
