// One client of a server program: its requests, the objects it holds and its locks. Whatever the
// client still holds when its connection ends, because it released it or because it died, goes.
#pragma once

#include "core/fd.h"
#include <ntsys/com_ptr.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ntsys::com {

class ServerProcess;
namespace wire {
class Reader;
}

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
  public:
    ServerConnection(ServerProcess& process, Fd fd, ComPtr<IClassFactory> factory);
    ~ServerConnection();

    // Serves requests until the client goes or close() is called.
    void run();
    void close();
    bool finished() const { return m_finished; }
    // Whether the client has closed its end or died; set as soon as its connection ends.
    bool client_gone() const { return m_client_gone; }
    // Sends a reply; a client that has gone gets none.
    void reply(const std::string& bytes);

  private:
    bool serve_request(const std::string& request);
    std::string create_instance(wire::Reader& request);
    std::string release(wire::Reader& request);
    std::string lock_server(wire::Reader& request);
    bool invoke(wire::Reader& request);
    void release_everything();

    ServerProcess& m_process;
    Fd m_fd;                         // The client's socket.
    ComPtr<IClassFactory> m_factory; // The class object the client reached.
    std::mutex m_write_mutex;        // Replies come from this thread and the serving one.
    std::map<std::uint32_t, ComPtr<IDispatch>> m_objects; // The client's one reference to each object.
    std::uint32_t m_next_object = 1;                      // The identifier the next object gets.
    long m_locks = 0;                                     // LockServer locks the client holds.
    std::atomic<bool> m_finished{false};                  // Set when run() has returned.
    std::atomic<bool> m_client_gone{false};               // Set when the client's end has closed.
};

} // namespace ntsys::com
