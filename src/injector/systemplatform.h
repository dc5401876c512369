#pragma once

#include "injector/injectorplatform.h"

namespace KeyInjector {

// uinput when /dev/uinput is writable, else XTEST on $DISPLAY. Created on first use and kept
// for the life of the process, like the virtual keyboard and the X connection it holds.
Platform &systemPlatform();

} // namespace KeyInjector
