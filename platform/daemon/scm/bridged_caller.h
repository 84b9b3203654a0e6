// Whether a caller reaches the daemon through the bridge, that is from another computer: its peer
// on the socket is an `ntsysd --stdio-bridge` process.
#pragma once

#include <sys/types.h>

namespace ntsys::daemon {

// Any process may call itself a bridge; that only takes from it what a caller on this computer has.
bool came_through_bridge(pid_t peer);

} // namespace ntsys::daemon
