// The daemon's socket: accepts clients and serves each on its own thread, so that a slow or hung
// client never holds up another.
#pragma once

#include "core/fd.h"
#include "core/frame.h"
#include "daemon/subsystems.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ntsys::daemon {

class Server {
  public:
    static ErrorOr<std::unique_ptr<Server>> try_create(const std::string& socket_path,
                                                       Subsystems& subsystems);
    ~Server();

    // Stops accepting, closes every client's socket and waits for their threads.
    void shut_down();

  private:
    struct Client {
        std::thread thread;                        // Serves the client.
        int fd = -1;                               // The client's socket, to shut it at the end.
        uid_t uid = 0;                             // The client's user.
        bool admin = false;                        // Whether the client is an administrator.
        std::shared_ptr<FrameAllowance> allowance; // Its user's, for an ordinary user.
        std::atomic<bool> done{false};             // Set by the thread when the client has gone.
    };

    Server(Fd listener, Subsystems& subsystems);
    void accept_loop();
    void serve(Fd fd, const Caller& caller, Client& client);
    // Why a new client is not served, or null; called under m_clients_mutex.
    const char* refusal_for(const Caller& caller) const;
    // The allowance shared by one ordinary user's clients; called under m_clients_mutex.
    std::shared_ptr<FrameAllowance> allowance_of(uid_t uid);
    // Clients still being served, of one user or of all ordinary users; called under m_clients_mutex.
    size_t clients_of(uid_t uid) const;
    size_t ordinary_clients() const;
    void reap_finished_clients();

    // Administrators are not counted: services and tools of the daemon's own user may need many.
    static constexpr size_t max_clients_per_user = 64;
    // What one ordinary user's unfinished frames may hold, all their clients together.
    static constexpr size_t frame_allowance_per_user = 2 * max_frame_size;

    size_t m_max_clients;          // Clients served at once.
    size_t m_max_ordinary_clients; // Of those, ordinary users' clients; the rest is kept for administrators.
    Fd m_listener;                 // The listening socket.
    Fd m_wake_read;                // Wakes the accept loop for shut-down.
    Fd m_wake_write;               // The other end of m_wake_read.
    Subsystems& m_subsystems;      // The subsystems every client talks to.
    std::thread m_accept_thread;   // Runs accept_loop().
    std::mutex m_clients_mutex;    // Guards m_clients.
    std::list<Client> m_clients;   // Clients being served or just finished.
    std::map<uid_t, std::weak_ptr<FrameAllowance>> m_allowances; // Ordinary users' shared allowances.
    std::atomic<bool> m_stopping{false};                         // Set once shut-down has begun.
};

} // namespace ntsys::daemon
