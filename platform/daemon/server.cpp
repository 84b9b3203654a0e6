#include "daemon/server.h"

#include "core/log.h"
#include "core/system.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>

namespace ntsys::daemon {

namespace {

// Clients accepted in one round, so that a burst of them does not hold up the calls of the others.
constexpr int accepts_per_round = 64;

// How long the daemon waits before it accepts again when it ran out of descriptors, unless a
// connection ends first.
constexpr auto descriptor_pause = std::chrono::milliseconds(100);

bool out_of_descriptors(const Error& error) {
    return error.is_errno(EMFILE) || error.is_errno(ENFILE) || error.is_errno(ENOBUFS) ||
           error.is_errno(ENOMEM);
}

} // namespace

ErrorOr<std::unique_ptr<Server>> Server::try_create(const std::string& socket_path, Subsystems& subsystems,
                                                    EventLoop& loop) {
    auto listener = TRY(system::unix_listen(socket_path, 4096));
    if (::fcntl(listener.get(), F_SETFL, O_NONBLOCK) != 0)
        return Error::from_errno("fcntl O_NONBLOCK");
    std::unique_ptr<Server> server(new Server(std::move(listener), subsystems, loop));
    TRY(server->start_loops());
    Server* raw = server.get();
    // Watched without events until the watch is in its place: the handler changes it, and must not
    // run before then (a client connecting at once, with descriptors short).
    server->m_listener_watch =
        TRY(loop.watch(server->m_listener.get(), 0, [raw](std::uint32_t) { raw->accept_clients(); }));
    server->m_listener_watch.set_events(EPOLLIN);
    return server;
}

Server::Server(Fd listener, Subsystems& subsystems, EventLoop& loop)
    : m_limits(subsystems.options().limits), m_subsystems(subsystems),
      m_max_connections(m_limits.connections), m_loop(loop), m_pool(m_limits.pool_threads),
      m_memory(m_limits.memory_per_user, m_limits.memory_ordinary, m_limits.watches_per_user),
      m_listener(std::move(listener)) {
    m_memory.on_room([this] { retry_waiting(); });
}

Server::~Server() {
    shut_down();
}

ErrorOr<void> Server::start_loops() {
    for (size_t i = 0; i < std::max<size_t>(m_limits.loop_threads, 1); ++i) {
        EventLoop* loop = &m_loop;
        if (i > 0) {
            m_own_loops.push_back(TRY(EventLoop::try_create()));
            TRY(m_own_loops.back()->start());
            loop = m_own_loops.back().get();
        }
        auto connection_loop = std::make_unique<ConnectionLoop>();
        ConnectionLoop* raw = connection_loop.get();
        raw->loop = loop;
        raw->batch = std::make_unique<EventLogBatch>(*loop, m_subsystems.eventlog());
        raw->serving = std::make_unique<Serving>(
            Serving{*loop, m_pool, *raw->batch, m_subsystems,
                    [this, loop](const std::shared_ptr<Connection>& connection) {
                        std::lock_guard lock(m_mutex);
                        m_waiting.push_back({connection, loop});
                    },
                    [this, raw](Connection& connection) { ended(*raw, connection); }});
        m_loops.push_back(std::move(connection_loop));
        loop->post([this, raw] { drop_stalled(*raw); });
    }
    return {};
}

void Server::accept_clients() {
    // The limit may be changed from outside while the daemon runs (prlimit), so it is read again.
    size_t fits = connections_that_fit(m_limits.connections);
    if (fits < m_limits.connections && fits != m_logged_max) {
        m_logged_max = fits;
        log::warning("the descriptor limit allows " + std::to_string(fits) + " clients, not " +
                     std::to_string(m_limits.connections));
    }
    {
        std::lock_guard lock(m_mutex);
        m_max_connections = fits;
    }
    for (int i = 0; i < accepts_per_round && m_accepting; ++i) {
        auto fd = system::accept(m_listener.get(), system::SocketMode::NonBlocking);
        if (!fd.is_error()) {
            admit(fd.release_value());
            continue;
        }
        const Error& error = fd.error();
        if (error.is_errno(EAGAIN) || error.is_errno(EWOULDBLOCK))
            return;
        if (out_of_descriptors(error)) {
            // Accepting again at once would fail again at once: wait for a connection to end, or
            // a moment for whatever else holds the descriptors.
            log::limited_warning("out of descriptors", "not accepting clients for now: " + error.to_string());
            m_accepting = false;
            m_listener_watch.set_events(0);
            m_resume_timer = m_loop.call_at(EventLoop::Clock::now() + descriptor_pause, [this] {
                m_resume_timer = 0;
                resume_accepting();
            });
            return;
        }
    }
}

void Server::resume_accepting() {
    if (m_accepting || m_closing)
        return;
    if (m_resume_timer != 0)
        m_loop.cancel(std::exchange(m_resume_timer, 0));
    m_accepting = true;
    m_listener_watch.set_events(EPOLLIN);
}

void Server::admit(Fd fd) {
    auto credentials = system::peer_credentials(fd.get());
    if (credentials.is_error())
        return;
    const auto& peer = credentials.value();
    Caller caller{peer.pid, peer.uid, peer.gid, m_subsystems.rights().rights_of(peer.uid, peer.gid)};
    {
        std::lock_guard lock(m_mutex);
        if (const char* refusal = refusal_for(caller)) {
            log::limited_warning("too many clients", std::string(refusal) + "; refusing a client of uid " +
                                                         std::to_string(caller.uid));
            return;
        }
        count(caller, +1);
    }
    // The connections are spread over the loops in turn, so that their sockets' wake-ups (which
    // cost the waking thread about as much as writing an entry) are shared by several threads.
    ConnectionLoop& loop = *m_loops[m_next_loop++ % m_loops.size()];
    auto socket = std::make_shared<Fd>(std::move(fd));
    loop.loop->post([this, &loop, socket, caller] { serve(loop, std::move(*socket), caller); });
}

void Server::serve(ConnectionLoop& loop, Fd fd, const Caller& caller) {
    auto account = caller.is_admin() ? nullptr : m_memory.account_of(caller.uid);
    auto connection = std::make_shared<Connection>(std::move(fd), caller, *loop.serving, std::move(account));
    if (auto started = connection->start(); started.is_error() || m_closing) {
        if (started.is_error())
            log::limited_warning("client not served", started.error().to_string());
        std::lock_guard lock(m_mutex);
        count(caller, -1);
        m_changed.notify_all();
        return;
    }
    loop.connections.emplace(connection.get(), connection);
}

void Server::count(const Caller& caller, int change) {
    auto add = [change](Counts& counts, std::uint64_t key) {
        size_t& count = counts[key];
        count += change;
        if (count == 0)
            counts.erase(key);
    };
    add(m_per_process, std::uint64_t(caller.pid));
    if (!caller.is_admin()) {
        add(m_per_user, caller.uid);
        m_ordinary += change;
    }
    m_count += change;
}

const char* Server::refusal_for(const Caller& caller) const {
    if (m_count >= m_max_connections)
        return "too many clients";
    auto of_process = m_per_process.find(std::uint64_t(caller.pid));
    size_t process_has = of_process == m_per_process.end() ? 0 : of_process->second;
    if (process_has >= m_limits.connections_per_process)
        return "too many clients of one process";
    // The last connections are kept for administrators' processes that have none yet, so that an
    // administrator can always get in, whatever the others hold.
    size_t unreserved = m_max_connections - std::min(m_limits.admin_reserve, m_max_connections);
    if (caller.is_admin())
        return process_has > 0 && m_count >= unreserved ? "the remaining clients are kept for new processes"
                                                        : nullptr;
    if (m_ordinary >= unreserved)
        return "the remaining clients are kept for administrators";
    auto of_user = m_per_user.find(caller.uid);
    if (of_user != m_per_user.end() && of_user->second >= m_limits.connections_per_user)
        return "too many clients of one user";
    return nullptr;
}

void Server::ended(ConnectionLoop& loop, Connection& connection) {
    auto found = loop.connections.find(&connection);
    if (found == loop.connections.end())
        return;
    Caller caller = connection.caller();
    loop.connections.erase(found);
    {
        std::lock_guard lock(m_mutex);
        count(caller, -1);
    }
    m_changed.notify_all();
    if (!m_accepting)
        m_loop.post([this] { resume_accepting(); });
}

void Server::retry_waiting() {
    std::vector<Waiting> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty())
            return;
        waiting.swap(m_waiting);
    }
    // Each tries again on its own loop; one that still does not fit waits again.
    for (Waiting& entry : waiting) {
        entry.loop->post([weak = entry.connection] {
            if (auto connection = weak.lock())
                connection->retry_reading();
        });
    }
}

void Server::drop_stalled(ConnectionLoop& loop) {
    if (m_closing)
        return;
    // A client that holds memory (a frame it stopped sending, replies it does not take) and makes
    // no progress for this long is dropped, so that what it holds comes back.
    auto cutoff = EventLoop::Clock::now() - m_limits.stall;
    std::vector<std::shared_ptr<Connection>> stalled;
    for (auto& [raw, connection] : loop.connections) {
        if (connection->stalled_since(cutoff))
            stalled.push_back(connection);
    }
    for (auto& connection : stalled) {
        log::limited_warning("stalled client",
                             "dropping client pid " + std::to_string(connection->caller().pid) +
                                 ": no progress in " + std::to_string(m_limits.stall.count()) + " ms");
        connection->close();
    }
    auto every = std::max(m_limits.stall / 4, std::chrono::milliseconds(10));
    loop.loop->call_at(EventLoop::Clock::now() + every, [this, &loop] { drop_stalled(loop); });
}

void Server::close_all(ConnectionLoop& loop) {
    std::vector<std::shared_ptr<Connection>> all;
    for (auto& [raw, connection] : loop.connections)
        all.push_back(connection);
    for (auto& connection : all)
        connection->close();
    std::lock_guard lock(m_mutex);
    ++m_loops_closed;
    m_changed.notify_all();
}

void Server::shut_down() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_closing = true;
    m_loop.post([this] { m_listener_watch.reset(); });
    for (auto& loop : m_loops)
        loop->loop->post([this, raw = loop.get()] { close_all(*raw); });
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_loops_closed == m_loops.size() && m_count == 0; });
    }
    // Nothing of the server may run once it is gone: its timers and posts go with the loops.
    for (auto& loop : m_own_loops)
        loop->stop();
    m_loop.stop();
}

} // namespace ntsys::daemon
