// A log's counts, kept by the store and compared by the watches parked on it.
#pragma once

#include <ntsys/types.h>

#include <cstdint>

namespace ntsys::daemon {

// Where a log stands. Numbers are given out in order and never again, so they keep rising; a user
// past their share loses their own oldest entries, so a log may have gaps between oldest and newest.
struct LogCounts {
    DWORD count = 0;
    DWORD oldest = 0;        // 0 when empty.
    DWORD newest = 0;        // The last number given out; kept when the log empties.
    std::uint64_t total = 0; // Bytes of the records it holds.
};

} // namespace ntsys::daemon
