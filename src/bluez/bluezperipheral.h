#pragma once

#include "peripheral/peripheralmanager.h"

#include <memory>

namespace Bluez {

// The peripheral role over BlueZ on the D-Bus system bus (DBUS_SYSTEM_BUS_ADDRESS honoured).
std::unique_ptr<Bt::PeripheralManager> makePeripheralManager(Bt::PeripheralManagerDelegate &delegate);

} // namespace Bluez
