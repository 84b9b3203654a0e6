// Handle values that are unique across connections and across restarts of the daemon, so a handle
// left over from an earlier connection is never mistaken for a new one.
#pragma once

#include <cstdint>

namespace ntsys::daemon {

std::uint64_t new_handle_id();

} // namespace ntsys::daemon
