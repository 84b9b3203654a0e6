// The daemon's socket: accepts clients and serves each on its own thread, so that a slow or hung
// client never holds up another.
#pragma once

#include "fd.h"
#include "services.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace ntsys::daemon {

class Server {
  public:
    static ErrorOr<std::unique_ptr<Server>> try_create(const std::string& socket_path, Services& services);
    ~Server();

    // Stops accepting, closes every client's socket and waits for their threads.
    void shut_down();

  private:
    struct Client {
        std::thread thread;            // Serves the client.
        int fd = -1;                   // The client's socket, to shut it at the end.
        uid_t uid = 0;                 // The client's user.
        std::atomic<bool> done{false}; // Set by the thread when the client has gone.
    };

    Server(Fd listener, Services& services);
    void accept_loop();
    void serve(Fd fd, const Caller& caller, Client& client);
    // Clients of one user still being served; called under m_clients_mutex.
    size_t clients_of(uid_t uid) const;
    void reap_finished_clients();

    static constexpr size_t max_clients = 1024;
    // Administrators are not counted: services and tools of the daemon's own user may need many.
    static constexpr size_t max_clients_per_user = 64;

    Fd m_listener;                       // The listening socket.
    Fd m_wake_read;                      // Wakes the accept loop for shut-down.
    Fd m_wake_write;                     // The other end of m_wake_read.
    Services& m_services;                // The subsystems every client talks to.
    std::thread m_accept_thread;         // Runs accept_loop().
    std::mutex m_clients_mutex;          // Guards m_clients.
    std::list<Client> m_clients;         // Clients being served or just finished.
    std::atomic<bool> m_stopping{false}; // Set once shut-down has begun.
};

} // namespace ntsys::daemon
