#include "client/idle_connections.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

namespace ntsys::client {

using Clock = std::chrono::steady_clock;

struct ConnectionSlot {
    std::mutex connecting; // Held by the one thread handing out or making this slot's connection.
    // The rest is guarded by the pool's mutex.
    std::shared_ptr<Connection> connection; // The pool's hold on the slot's connection, if any.
    std::weak_ptr<Connection> shares;       // What the handles hold; expired once none does.
    Clock::time_point idle_until =
        Clock::time_point::max(); // When it closes if still idle; max while handed out.
};

namespace {

struct Pool {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<ConnectionSlot>> slots;
    pid_t owner = ::getpid();    // The process whose connections these are.
    bool reaper_running = false; // A thread closes idle connections when their time is up.
    bool stopping = false;       // The process is exiting: nothing is kept any more.
    // Changed, under the mutex, each time a connection becomes idle; the reaper waits on it while
    // none is. Not a condition variable, which a forked child could not destroy with a waiter on it.
    std::atomic<unsigned> idled{0};
    std::atomic<bool> reaper_started{false}; // The reaper is past its thread's start-up.
};

// Also held by the shares' deleters and the reaper, which may outlive this file's statics at exit.
std::shared_ptr<Pool> g_pool = std::make_shared<Pool>();

// Connections to close once no lock is held: closing one waits a moment for its shell to end.
using Dropped = std::vector<std::shared_ptr<Connection>>;

// Closes each connection that stayed idle for its time. A fork may come at any moment from another
// thread, and the sanitizers' allocator is not held over it: so this thread allocates and frees only
// with the pool's mutex held (which a fork waits for), never ends, and its start-up is waited for.
void reap(std::shared_ptr<Pool> pool) {
    pool->reaper_started = true;
    pool->reaper_started.notify_all();
    std::unique_lock lock(pool->mutex);
    for (;;) {
        Dropped dropped;
        auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto& [key, slot] : pool->slots) {
            if (pool->stopping || !slot->connection || !slot->shares.expired())
                continue;
            if (slot->idle_until <= now)
                dropped.push_back(std::move(slot->connection));
            else
                next = std::min(next, slot->idle_until);
        }
        if (!dropped.empty()) {
            lock.unlock();
            for (auto& connection : dropped)
                connection->close();
            lock.lock();
            continue; // Their memory goes here, under the lock.
        }
        unsigned idled = pool->idled;
        lock.unlock();
        if (next == Clock::time_point::max())
            pool->idled.wait(idled);
        else
            std::this_thread::sleep_until(next); // Deadlines only move later: nothing wakes it early.
        lock.lock();
    }
}

// With the pool's mutex held. False when no thread could be started.
bool start_reaper(const std::shared_ptr<Pool>& pool) {
    if (pool->reaper_running)
        return true;
    // The reaper takes none of the signals meant for the process's own threads.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread(reap, pool).detach();
        pool->reaper_running = true;
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Its start-up allocates, and a fork waits for the mutex held here.
    if (pool->reaper_running)
        pool->reaper_started.wait(false);
    return pool->reaper_running;
}

// Runs when the last handle on a connection let go of it: the connection stays for the next handle,
// unless it broke, belongs to the parent of a forked child, or the process is exiting.
struct ShareEnd {
    std::shared_ptr<Pool> pool;
    std::shared_ptr<ConnectionSlot> slot;
    std::shared_ptr<Connection> connection;

    void operator()(Connection*) {
        auto held = std::move(connection); // Closed, if it is not kept, after the lock is let go.
        bool usable = !held->broken();
        std::lock_guard lock(pool->mutex);
        if (slot->connection != held)
            return;
        if (usable && pool->owner == ::getpid() && !pool->stopping && start_reaper(pool)) {
            slot->idle_until = Clock::now() + idle_connection_time;
            ++pool->idled;
            pool->idled.notify_one();
        } else {
            slot->connection.reset();
        }
    }
};

// A new share of the slot's connection, with the pool's mutex held.
std::shared_ptr<Connection> share(const std::shared_ptr<ConnectionSlot>& slot,
                                  const std::shared_ptr<Connection>& connection) {
    std::shared_ptr<Connection> shared(connection.get(), ShareEnd{g_pool, slot, connection});
    slot->shares = shared;
    slot->idle_until = Clock::time_point::max();
    return shared;
}

void prepare_fork() {
    g_pool->mutex.lock();
}
void parent_after_fork() {
    g_pool->mutex.unlock();
}
// A forked child makes its own connections and runs no reaper: its parent's idle connections are
// closed here, which leaves their shells, the parent's, running.
void child_after_fork() {
    for (auto& [key, slot] : g_pool->slots)
        slot->connection.reset();
    g_pool->slots.clear();
    g_pool->owner = ::getpid();
    g_pool->reaper_running = false;
    g_pool->reaper_started = false;
    g_pool->mutex.unlock();
}

[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(prepare_fork, parent_after_fork, child_after_fork);

// At exit nothing more is kept, and the idle connections close: their shells end and are reaped.
struct StopAtExit {
    ~StopAtExit() {
        Dropped dropped;
        std::lock_guard lock(g_pool->mutex);
        g_pool->stopping = true;
        if (g_pool->owner != ::getpid())
            return;
        for (auto& [key, slot] : g_pool->slots)
            if (slot->connection && slot->shares.expired())
                dropped.push_back(std::move(slot->connection));
    }
} g_stop_at_exit;

} // namespace

std::shared_ptr<ConnectionSlot> connection_slot(const std::string& key) {
    std::lock_guard lock(g_pool->mutex);
    auto& slot = g_pool->slots[key];
    if (!slot)
        slot = std::make_shared<ConnectionSlot>();
    return slot;
}

std::unique_lock<std::mutex> lock_slot(ConnectionSlot& slot) {
    return std::unique_lock(slot.connecting);
}

std::shared_ptr<Connection> reuse_connection(const std::shared_ptr<ConnectionSlot>& slot, int answer_ms) {
    std::shared_ptr<Connection> in_use;
    std::shared_ptr<Connection> idle;
    {
        std::lock_guard lock(g_pool->mutex);
        in_use = slot->shares.lock();
        if (!in_use) {
            idle = slot->connection;
            slot->idle_until = Clock::time_point::max(); // Taken: the reaper leaves it alone.
        }
    }
    if (in_use)
        return in_use->broken() ? nullptr : in_use;
    if (!idle)
        return nullptr;
    // Idle for a while, it may have died unseen (the far daemon restarted, the link went): a round
    // trip tells before a handle is made on it.
    bool alive = !idle->broken() && idle->answers_within(answer_ms);
    std::lock_guard lock(g_pool->mutex);
    if (!alive) {
        if (slot->connection == idle)
            slot->connection.reset();
        return nullptr;
    }
    slot->connection = idle;
    return share(slot, idle);
}

std::shared_ptr<Connection> keep_connection(const std::shared_ptr<ConnectionSlot>& slot,
                                            std::shared_ptr<Connection> connection) {
    std::shared_ptr<Connection> replaced;
    std::lock_guard lock(g_pool->mutex);
    replaced = std::exchange(slot->connection, connection);
    return share(slot, connection);
}

} // namespace ntsys::client
