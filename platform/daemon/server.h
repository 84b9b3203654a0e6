// The daemon's socket: accepts clients on the main event loop and serves each on one of the
// connection loops, within the table of limits (base/client_limits.h), so that no client, user or
// process can use the daemon up for the others.
#pragma once

#include "core/fd.h"
#include "daemon/base/client_limits.h"
#include "daemon/base/event_loop.h"
#include "daemon/base/work_pool.h"
#include "daemon/client_connection.h"
#include "daemon/eventlog_batch.h"
#include "daemon/memory_budget.h"
#include "daemon/subsystems.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ntsys::daemon {

class Server {
  public:
    // The loop is the daemon's main loop; the server starts the other connection loops itself.
    static ErrorOr<std::unique_ptr<Server>> try_create(const std::string& socket_path, Subsystems& subsystems,
                                                       EventLoop& loop);
    ~Server();

    // Stops accepting, ends every connection once its call in progress has returned, waits, and
    // stops the loops (the main loop too).
    void shut_down();

  private:
    // What the connections of one user or one process hold.
    using Counts = std::map<std::uint64_t, size_t>;
    // One event loop and the connections it serves; the map is touched on that loop only.
    struct ConnectionLoop {
        EventLoop* loop = nullptr;            // Runs them.
        std::unique_ptr<EventLogBatch> batch; // Their writes of a round.
        std::unique_ptr<Serving> serving;     // What they are served with.
        std::unordered_map<Connection*, std::shared_ptr<Connection>> connections; // Served now.
    };
    // A connection waiting for memory, and the loop it is retried on.
    struct Waiting {
        std::weak_ptr<Connection> connection;
        EventLoop* loop = nullptr;
    };

    Server(Fd listener, Subsystems& subsystems, EventLoop& loop);
    ErrorOr<void> start_loops();
    void accept_clients();
    // Takes accepting up again after the daemon ran out of descriptors; on the main loop.
    void resume_accepting();
    void admit(Fd fd);
    // Why a new client is not served, or null; under m_mutex.
    const char* refusal_for(const Caller& caller) const;
    void count(const Caller& caller, int change);
    void serve(ConnectionLoop& loop, Fd fd, const Caller& caller);
    void ended(ConnectionLoop& loop, Connection& connection);
    void retry_waiting();
    void drop_stalled(ConnectionLoop& loop);
    void close_all(ConnectionLoop& loop);

    const Limits& m_limits;              // The table of limits.
    Subsystems& m_subsystems;            // What the connections serve.
    size_t m_max_connections;            // m_limits.connections, or fewer where descriptors are short.
    size_t m_logged_max = 0;             // The last m_max_connections that was logged; main loop.
    EventLoop& m_loop;                   // The main loop: the listener, and a share of the connections.
    WorkPool m_pool;                     // Carries out the calls that may wait.
    MemoryBudget m_memory;               // Ordinary users' requests and replies.
    Fd m_listener;                       // The listening socket, non-blocking.
    EventLoop::Watch m_listener_watch;   // Its registration with the main loop.
    std::atomic<bool> m_accepting{true}; // False while out of descriptors.
    std::uint64_t m_resume_timer = 0;    // Takes accepting up again, while not accepting; main loop.
    std::vector<std::unique_ptr<EventLoop>> m_own_loops;  // The connection loops besides the main one.
    std::vector<std::unique_ptr<ConnectionLoop>> m_loops; // Every connection loop, the main one first.
    size_t m_next_loop = 0;                               // Where the next connection goes; main loop.
    std::atomic<bool> m_closing{false};                   // Set once shut-down has begun.
    std::mutex m_mutex;                                   // Guards everything below.
    std::condition_variable m_changed; // Signalled when m_count falls or a loop has closed all.
    std::vector<Waiting> m_waiting;    // Connections waiting for memory.
    Counts m_per_user;                 // Connections of each ordinary user.
    Counts m_per_process;              // Connections of each process.
    size_t m_ordinary = 0;             // Connections of ordinary users.
    size_t m_count = 0;                // Connections served or being set up.
    size_t m_loops_closed = 0;         // Loops that have closed their connections.
    bool m_stopping = false;           // Set once shut_down() has begun.
};

} // namespace ntsys::daemon
