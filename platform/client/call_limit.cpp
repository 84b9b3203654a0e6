#include "client/call_limit.h"

#include <algorithm>

namespace ntsys::client {

std::chrono::milliseconds call_limit(const proto::Call& call, std::chrono::milliseconds call_timeout) {
    if (call.has_scm() && (call.scm().has_start_service() || call.scm().has_control_service()))
        return call_timeout + service_wait;
    // A log watch waits as long as it asked (the far daemon cuts it to a minute).
    if (call.has_eventlog() && call.eventlog().has_watch_log())
        return call_timeout + std::chrono::milliseconds(
                                  std::min<std::uint32_t>(call.eventlog().watch_log().timeout_ms(), 60000));
    // A mutex wait with a timeout keeps it: the daemon blocks each wait call briefly, and the
    // client asks again until its own time is up.
    return call_timeout;
}

} // namespace ntsys::client
