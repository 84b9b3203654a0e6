#include "com/server_process.h"

#include "com/channel.h"
#include "com/server_connection.h"

#include "core/new_thread.h"
#include "core/system.h"
#include "kernel/elf_section.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ntsys::com {

namespace {

// A server that was started but never reached by a client does not stay forever.
constexpr auto first_client_deadline = std::chrono::seconds(60);
// How long the serving thread watches for the next call before it sleeps.
constexpr auto call_watch = std::chrono::microseconds(200);
// How long a new server waits for the one that is ending to let go of the class.
constexpr auto takeover_deadline = std::chrono::seconds(10);

ErrorOr<Fd> lock_class(const std::string& path) {
    auto lock = TRY(system::open_lock_file(path));
    auto deadline = std::chrono::steady_clock::now() + takeover_deadline;
    for (;;) {
        auto locked = system::lock_exclusive(lock.get(), system::LockWait::NonBlocking);
        if (!locked.is_error())
            return lock;
        if (!locked.error().is_errno(EWOULDBLOCK) || std::chrono::steady_clock::now() > deadline)
            return locked.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

ServerProcess& ServerProcess::get() {
    static ServerProcess process;
    return process;
}

HRESULT ServerProcess::register_class(REFCLSID clsid, IUnknown* object, DWORD* cookie) {
    ComPtr<IClassFactory> factory;
    if (FAILED(object->QueryInterface(IID_IClassFactory, factory.put_void())))
        return E_NOINTERFACE;
    std::lock_guard guard(m_mutex);
    for (const Registration& registration : m_registrations) {
        if (registration.clsid == clsid)
            return CO_E_OBJISREG;
    }
    auto folder = user_rendezvous_folder();
    if (folder.is_error())
        return E_ACCESSDENIED;
    std::string path = rendezvous_socket(folder.value(), clsid);
    // The lock decides which of two servers started at once serves the class.
    auto lock = lock_class(path + ".lock");
    if (lock.is_error())
        return CO_E_SERVER_EXEC_FAILURE;
    auto listener = listen_rendezvous(path);
    if (listener.is_error())
        return CO_E_SERVER_EXEC_FAILURE;
    Registration& added = m_registrations.emplace_back();
    added.cookie = m_next_cookie++;
    added.clsid = clsid;
    added.factory = std::move(factory);
    added.socket_path = path;
    added.lock = lock.release_value();
    added.listener = listener.release_value();
    auto acceptor = new_thread("a class's acceptor", [this, &added] { accept_loop(added); });
    if (acceptor.is_error()) {
        // Nobody would ever be accepted: the class is not offered, and the next server may try.
        ::unlink(path.c_str());
        m_registrations.pop_back();
        return E_OUTOFMEMORY;
    }
    added.acceptor = acceptor.release_value();
    *cookie = added.cookie;
    return S_OK;
}

HRESULT ServerProcess::revoke_class(DWORD cookie) {
    std::unique_lock lock(m_mutex);
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
        if (it->cookie != cookie)
            continue;
        if (it->listener.valid()) {
            ::unlink(it->socket_path.c_str());
            ::shutdown(it->listener.get(), SHUT_RDWR);
        }
        std::thread acceptor = std::move(it->acceptor);
        lock.unlock();
        if (acceptor.joinable())
            acceptor.join();
        lock.lock();
        m_registrations.erase(it);
        return S_OK;
    }
    return CO_E_OBJNOTREG;
}

void ServerProcess::accept_loop(Registration& registration) {
    for (;;) {
        auto accepted = system::accept(registration.listener.get());
        if (accepted.is_error())
            return;
        Fd fd = accepted.release_value();
        if (!caller_allowed(fd.get()))
            continue;
        std::lock_guard guard(m_mutex);
        if (m_ending)
            continue;
        forget_finished_clients_locked();
        auto connection = std::make_shared<ServerConnection>(*this, std::move(fd), registration.factory);
        // A client without a thread of its own is turned away: its socket closes unanswered, and the
        // clients already served go on.
        auto thread = new_thread("a client's thread", [connection] { connection->run(); });
        if (thread.is_error())
            continue;
        m_clients.push_back({connection, thread.release_value()});
    }
}

void ServerProcess::forget_finished_clients_locked() {
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->connection->finished()) {
            it->thread.join();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void ServerProcess::serve() {
    std::unique_lock lock(m_mutex);
    auto deadline = std::chrono::steady_clock::now() + first_client_deadline;
    while (!m_ending) {
        if (m_calls.empty()) {
            auto woken = [this] { return m_ending || !m_calls.empty(); };
            if (!m_referenced) {
                if (!m_wake.wait_until(lock, deadline, [&] { return woken() || m_referenced; }))
                    begin_end_locked();
            } else if (!await_call_briefly(lock)) {
                m_wake.wait(lock, woken);
            }
            continue;
        }
        auto call = std::move(m_calls.front());
        m_calls.pop_front();
        m_queued.store(m_calls.size(), std::memory_order_release);
        m_busy = true;
        lock.unlock();
        call();
        lock.lock();
        m_busy = false;
    }
    m_calls.clear();
    lock.unlock();
    end_connections();
}

// A client that makes one call after another sends the next within microseconds of its reply;
// watching for it a little while saves the serving thread a wake-up for each call.
bool ServerProcess::await_call_briefly(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    auto until = std::chrono::steady_clock::now() + call_watch;
    while (m_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.lock();
    return !m_calls.empty();
}

bool ServerProcess::post(std::function<void()> call) {
    std::lock_guard guard(m_mutex);
    if (m_ending)
        return false;
    m_calls.push_back(std::move(call));
    m_queued.store(m_calls.size(), std::memory_order_release);
    m_wake.notify_one();
    return true;
}

void ServerProcess::add_reference() {
    std::lock_guard guard(m_mutex);
    ++m_references;
    m_referenced = true;
}

void ServerProcess::release_reference() {
    std::lock_guard guard(m_mutex);
    if (--m_references == 0)
        begin_end_locked();
}

bool ServerProcess::ending() {
    std::lock_guard guard(m_mutex);
    return m_ending;
}

void ServerProcess::begin_end_locked() {
    m_ending = true;
    // No new client may reach a server that is ending; the next one starts a fresh server.
    for (Registration& registration : m_registrations) {
        ::unlink(registration.socket_path.c_str());
        ::shutdown(registration.listener.get(), SHUT_RDWR);
    }
    m_wake.notify_all();
    if (m_busy) {
        // The call still running was made by a client that has gone: nobody waits for its end.
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

void ServerProcess::end_connections() {
    std::list<Client> clients;
    {
        std::lock_guard guard(m_mutex);
        clients.swap(m_clients);
    }
    for (Client& client : clients)
        client.connection->close();
    for (Client& client : clients) {
        if (client.thread.joinable())
            client.thread.join();
    }
}

const std::string& ServerProcess::type_library_text() {
    std::call_once(m_text_once, [this] {
        auto section = kernel::read_elf_section(system::executable_path(), ".ntsys.NtsysTypeLibrary");
        if (!section.is_error() && section.value())
            m_type_library_text = section.value()->c_str();
    });
    return m_type_library_text;
}

} // namespace ntsys::com
