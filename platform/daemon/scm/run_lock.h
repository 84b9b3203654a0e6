// The lock of the services' running state, which the supervisor owns and the launcher waits under,
// with the signal of that state moving: the processes and what they reported, and each record's
// status and process.
//
// The service manager's locks, in the order they are taken; nobody takes one while holding a later
// one:
//   1. the database's write lock, held while the database is written to the registry;
//   2. the database's lock (reader-writer): the maps of services, each record's configuration,
//      handle count and delete marks;
//   3. this one;
//   4. the process ledger's, the spawner's, each process's send lock, the watcher's (and under it
//      the event loop's), the cgroups', the output writer's and the manager's pool's, under which
//      nothing else is taken. The handlers run on the daemon's event loop with none of these held;
//      removing a descriptor or dropping a timer off the loop waits for its running handler, so
//      whoever holds a lock that handler takes (the run lock, for most) drops it with
//      ProcessWatcher::drop_soon or after letting go of the lock.
// A record's `removed` is written under 2 and 3 together, so either suffices to read it. Nobody
// holds 2 or 3 while writing the registry or the event log, sending to a service or waiting for
// one; wait_for drops 3 and is never called with 2 held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ntsys::daemon {

struct RunLock {
    using Clock = std::chrono::steady_clock;

    // Waits on changed until the predicate holds, the deadline passes or the daemon stops.
    template <typename Predicate>
    bool wait_for(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Predicate predicate) {
        return changed.wait_until(lock, deadline, [&] { return stopping || predicate(); }) && predicate();
    }

    std::mutex mutex;                // Guards the running state.
    std::condition_variable changed; // Signalled whenever the running state moves.
    bool stopping = false;           // Set when the daemon stops; waits end and nothing more starts.
};

} // namespace ntsys::daemon
