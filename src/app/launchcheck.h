#pragma once

#include "panel/systemactions.h"

class QObject;

// Once the event loop runs: log the permission state and where the program lives; one second
// later ask for the input permission if it is still missing.
// The actions are held by reference until both steps have run or the context is gone.
void scheduleLaunchCheck(SystemActions &actions, QObject *context);
