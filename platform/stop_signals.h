// Stopping a program on SIGINT (Ctrl-C) and SIGTERM (systemctl stop, kill): the signal sets
// the program's stop, and the program ends its waits at once instead of being killed in the
// middle of a write.
#pragma once

#include "platform/device_link.h"

namespace Platform {

// The program's stop. The first call makes it and has SIGINT and SIGTERM set it from then
// on (from the signal handler: LinkCancel::Set is async-signal-safe); later calls return
// the same one. It lives to the program's end, so that a signal that comes while the
// program ends still finds it. Given to the platform bundle (tPlatform::Cancel), it ends
// every wait on a device and every wait on the clock that is given it at once. Raises
// std::system_error when the stop cannot be made (no signal is caught then).
LinkCancel& StopOnSignals();

}  // namespace Platform
