// The server half of local activation inside a server program: the class objects it offers, the
// references its clients hold, and the one thread that runs every call of its objects.
#pragma once

#include "core/fd.h"
#include <ntsys/com_ptr.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ntsys::com {

class ServerConnection;

class ServerProcess {
  public:
    static ServerProcess& get();

    HRESULT register_class(REFCLSID clsid, IUnknown* object, DWORD* cookie);
    HRESULT revoke_class(DWORD cookie);
    // Runs queued calls on the calling thread until the process has no client references left.
    void serve();

    // Queues a call for the serving thread; false once the server is ending.
    bool post(std::function<void()> call);
    // References and locks that clients hold; the last one to go ends the server.
    void add_reference();
    void release_reference();
    bool ending();
    // The type library text carried by this program, read once.
    const std::string& type_library_text();

  private:
    struct Registration {
        DWORD cookie = 0;
        CLSID clsid{};
        ComPtr<IClassFactory> factory; // What creates the class's objects.
        std::string socket_path;       // The rendezvous socket clients connect to.
        Fd lock;                       // Held while this process serves the class.
        Fd listener;                   // The listening socket, until revoked.
        std::thread acceptor;          // Accepts clients and starts their connections.
    };
    struct Client {
        std::shared_ptr<ServerConnection> connection;
        std::thread thread; // Reads the client's requests until it goes.
    };

    ServerProcess() = default;
    void accept_loop(Registration& registration);
    bool await_call_briefly(std::unique_lock<std::mutex>& lock);
    void begin_end_locked();
    void forget_finished_clients_locked();
    void end_connections();

    std::mutex m_mutex;
    std::condition_variable m_wake;            // Signals the serving thread: a call or the end.
    std::list<Registration> m_registrations;   // Class objects offered, in order of registration.
    std::list<Client> m_clients;               // Every connection accepted so far.
    std::deque<std::function<void()>> m_calls; // Calls waiting for the serving thread.
    std::atomic<size_t> m_queued{0};           // Their number, for watching without the lock.
    DWORD m_next_cookie = 1;                   // The value the next registration gets.
    long m_references = 0;                     // Client references and locks held now.
    bool m_referenced = false;                 // Whether any client has held a reference yet.
    bool m_busy = false;                       // Whether the serving thread is inside a call.
    bool m_ending = false;                     // Set once the last reference has gone.
    std::once_flag m_text_once;                // Guards the one read of the type library text.
    std::string m_type_library_text;           // The program's type library, as text.
};

} // namespace ntsys::com
