#pragma once

#include "peripheral/peripheralmanager.h"

#include <QString>

#include <memory>
#include <optional>

namespace Diag {
class Log;
}

namespace Bluez {

// The peripheral role over BlueZ on the D-Bus system bus (DBUS_SYSTEM_BUS_ADDRESS honoured), on
// the first suitable adapter. What it does for bonds goes to the log, which outlives it.
std::unique_ptr<Bt::PeripheralManager> makePeripheralManager(Bt::PeripheralManagerDelegate &delegate, Diag::Log &log);
// The same on one adapter only (as adapterChoice gives it); empty: the first suitable one.
Bt::PeripheralManagerFactory peripheralManagerOn(const QString &adapter, Diag::Log &log);

// How a user names an adapter: "hci1" or its address in either case. The form the back end
// compares ("hci1", "AA:BB:CC:DD:EE:FF"), or nothing when the text is neither.
std::optional<QString> adapterChoice(const QString &text);

} // namespace Bluez
