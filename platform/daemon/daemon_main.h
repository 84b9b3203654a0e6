// The daemon's life: set up the instance, serve until SIGTERM or SIGINT, then stop cleanly.
#pragma once

#include "daemon/options.h"

namespace ntsys::daemon {

// Returns the process exit code.
int run_daemon(const Options& options);
// Relays standard input and output to the socket of the root's daemon (for remote callers).
int run_stdio_bridge(const Options& options);

} // namespace ntsys::daemon
