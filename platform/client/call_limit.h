// How long a call to another computer may take before it counts as lost.
#pragma once

#include "proto/ntsys.pb.h"

#include <chrono>

namespace ntsys::client {

// A far daemon waits up to its ServicesPipeTimeout (30 s by default) for a service to start or
// take a control before it answers; those calls get that much more than the limit.
inline constexpr std::chrono::milliseconds service_wait{30000};

// The limit of one call: the setting, plus the wait the call itself asks of the far daemon.
std::chrono::milliseconds call_limit(const proto::Call& call, std::chrono::milliseconds call_timeout);

} // namespace ntsys::client
