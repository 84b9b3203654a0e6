// The one lock the service database, the launcher and the supervisor share, with the signal of a
// service's state moving. One lock because a start reads the configuration and the running state
// together while it waits on the process; the parts keep their own state, each guarded by it.
//
// Lock order: the database's write lock, then this one, never the other way. Nobody holds this
// lock while writing the registry, writing the event log, sending to a service or waiting on one
// (waits go through wait_for, which drops it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ntsys::daemon {

struct ScmLock {
    using Clock = std::chrono::steady_clock;

    // Waits on changed until the predicate holds, the deadline passes or the daemon stops.
    template <typename Predicate>
    bool wait_for(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Predicate predicate) {
        return changed.wait_until(lock, deadline, [&] { return stopping || predicate(); }) && predicate();
    }

    std::mutex mutex;                // Guards every record, process and the parts' state.
    std::condition_variable changed; // Signalled whenever a service's state moves.
    bool stopping = false;           // Set when the daemon stops; waits end.
};

} // namespace ntsys::daemon
