// The one table of what clients may hold of the daemon: connections, memory and parked watches, and
// the pool that
// serves calls that wait. Every field is a setting of the command line (options.cpp).
#pragma once

#include <chrono>
#include <cstddef>

namespace ntsys::daemon {

struct Limits {
    size_t connections = 4096;              // Served at once, in all.
    size_t connections_per_user = 64;       // Of one ordinary user, all their processes together.
    size_t connections_per_process = 256;   // Of one process, an administrator's too.
    size_t admin_reserve = 32;              // Of `connections`, only for administrators' new processes.
    size_t memory_per_user = 32u << 20;     // Bytes of requests and unsent replies of one ordinary user.
    size_t memory_ordinary = 128u << 20;    // The same for all ordinary users together.
    std::chrono::milliseconds stall{30000}; // A client holding memory that makes no progress is dropped.
    size_t watches_per_user = 32;           // Log watches one ordinary user may have parked at once.
    size_t pool_threads = 16;               // Threads for calls that may wait.
    size_t loop_threads = 4;                // Event loops serving the connections, the main one among them.
};

// Descriptors the daemon keeps for itself beyond its clients' sockets: its databases and their
// readers, its log, and the services' channels, pidfds and pipes.
constexpr size_t own_descriptors = 192;

// Raises the soft limit of descriptors to the hard one (services get the original back: the spawn
// path reads it before main).
void raise_descriptor_limit();
// The connections that fit the descriptor limit now in force, at most `wanted`.
size_t connections_that_fit(size_t wanted);

} // namespace ntsys::daemon
