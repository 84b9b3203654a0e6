// ntsysd --stop: asks the daemon of a root to stop, as SIGTERM does, and waits until it has gone.
#pragma once

#include "daemon/options.h"

namespace ntsys::daemon {

// 0 when the daemon has stopped or none was running, 1 when it could not be stopped.
int stop_daemon(const Options& options);

} // namespace ntsys::daemon
