#include "daemon/server.h"

#include "core/log.h"
#include "core/new_thread.h"
#include "core/system.h"
#include "daemon/client_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<Server>> Server::try_create(const std::string& socket_path, Subsystems& subsystems) {
    auto listener = TRY(system::unix_listen(socket_path));
    std::unique_ptr<Server> server(new Server(std::move(listener), subsystems));
    TRY(system::socketpair(server->m_wake_read, server->m_wake_write));
    server->m_accept_thread =
        TRY(new_thread("the accept thread", [raw = server.get()] { raw->accept_loop(); }));
    return server;
}

Server::Server(Fd listener, Subsystems& subsystems)
    : m_max_clients(subsystems.options().max_clients),
      m_max_ordinary_clients(m_max_clients - std::max<size_t>(m_max_clients / 16, 1)),
      m_listener(std::move(listener)), m_subsystems(subsystems) {}

Server::~Server() {
    shut_down();
}

void Server::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            log::error("poll on the daemon socket failed; no more clients are accepted");
            return;
        }
        if (m_stopping || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        auto fd = system::accept(m_listener.get());
        if (fd.is_error())
            continue;
        auto credentials = system::peer_credentials(fd.value().get());
        if (credentials.is_error())
            continue;
        Caller caller{credentials.value().pid, credentials.value().uid, credentials.value().gid,
                      m_subsystems.rights().rights_of(credentials.value().uid, credentials.value().gid)};
        reap_finished_clients();
        std::lock_guard lock(m_clients_mutex);
        if (const char* refusal = refusal_for(caller)) {
            log::limited_warning("too many clients", std::string(refusal) + "; refusing a client of uid " +
                                                         std::to_string(caller.uid));
            continue;
        }
        Client& client = m_clients.emplace_back();
        client.fd = fd.value().get();
        client.uid = caller.uid;
        client.admin = caller.is_admin();
        if (!client.admin)
            client.allowance = allowance_of(caller.uid);
        auto thread =
            new_thread("a client's thread", [this, &client, caller, owned = fd.release_value()]() mutable {
                serve(std::move(owned), caller, client);
            });
        if (thread.is_error()) {
            // At the limit of threads this client is turned away: its socket went with the thread's
            // state, and the other clients are served on.
            m_clients.pop_back();
            log::limited_warning("no thread for a client",
                                 "no thread to serve a client of uid " + std::to_string(caller.uid));
            continue;
        }
        client.thread = thread.release_value();
    }
}

void Server::serve(Fd fd, const Caller& caller, Client& client) {
    {
        Connection connection(fd.get(), caller, m_subsystems, client.allowance.get());
        connection.run();
    }
    // Closed under the lock, so that shut_down() never shuts a number that was reused meanwhile.
    std::lock_guard lock(m_clients_mutex);
    fd.reset();
    client.done = true;
}

const char* Server::refusal_for(const Caller& caller) const {
    if (m_clients.size() >= m_max_clients)
        return "too many clients";
    if (caller.is_admin())
        return nullptr;
    // Ordinary users together never take the connections kept for administrators, and one user who
    // opens connections without end must not use up the daemon for everybody else.
    if (ordinary_clients() >= m_max_ordinary_clients)
        return "the remaining clients are kept for administrators";
    if (clients_of(caller.uid) >= std::min(max_clients_per_user, m_max_ordinary_clients))
        return "too many clients of one user";
    return nullptr;
}

std::shared_ptr<FrameAllowance> Server::allowance_of(uid_t uid) {
    std::weak_ptr<FrameAllowance>& shared = m_allowances[uid];
    auto allowance = shared.lock();
    if (!allowance) {
        allowance = std::make_shared<FrameAllowance>(frame_allowance_per_user);
        shared = allowance;
    }
    return allowance;
}

size_t Server::ordinary_clients() const {
    size_t count = 0;
    for (const Client& client : m_clients)
        count += !client.done && !client.admin;
    return count;
}

size_t Server::clients_of(uid_t uid) const {
    size_t count = 0;
    for (const Client& client : m_clients)
        count += !client.done && client.uid == uid;
    return count;
}

void Server::reap_finished_clients() {
    std::lock_guard lock(m_clients_mutex);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->done) {
            it->thread.join();
            uid_t uid = it->uid;
            it = m_clients.erase(it);
            if (auto shared = m_allowances.find(uid);
                shared != m_allowances.end() && shared->second.expired())
                m_allowances.erase(shared);
        } else {
            ++it;
        }
    }
}

void Server::shut_down() {
    if (m_stopping.exchange(true))
        return;
    char byte = 1;
    (void)system::write_all(m_wake_write.get(), {&byte, 1});
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    {
        std::lock_guard lock(m_clients_mutex);
        for (Client& client : m_clients) {
            if (!client.done)
                ::shutdown(client.fd, SHUT_RDWR);
        }
    }
    // Nobody else touches the list once the accept loop has ended.
    for (Client& client : m_clients)
        client.thread.join();
    m_clients.clear();
}

} // namespace ntsys::daemon
