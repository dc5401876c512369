#pragma once

#include "panel/systemactions.h"

class QObject;

// Once the event loop runs: log the permission state and where the program lives; one second
// later ask for the input permission if keys still have no way out (no /dev/uinput, no XTEST),
// once per cause: the cause notified is remembered in the user's settings, and the notice comes
// again only when it changes or after the permission was there in between.
// The actions are held by reference until both steps have run or the context is gone.
void scheduleLaunchCheck(SystemActions &actions, QObject *context);
