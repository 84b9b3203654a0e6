#include "daemon/base/client_limits.h"

#include "core/log.h"

#include <sys/resource.h>

#include <algorithm>

namespace ntsys::daemon {

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur == limit.rlim_max)
        return;
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
        log::warning("cannot raise the descriptor limit to " + std::to_string(limit.rlim_max));
}

size_t connections_that_fit(size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // A daemon given very few descriptors still serves a quarter of them.
    size_t usable = std::max<size_t>(limit.rlim_cur > own_descriptors ? limit.rlim_cur - own_descriptors : 0,
                                     limit.rlim_cur / 4);
    return std::min(wanted, usable);
}

} // namespace ntsys::daemon
