// The computer on the local network: ntsysd publishes its computer name and SSH port by DNS-SD
// through the Avahi daemon, and keeps the list of the other computers that publish theirs. All of
// it runs on one thread of its own, the only one that touches the client library; without Avahi or
// the message bus nothing is published or found, the daemon never waits for either, and it starts
// publishing once Avahi comes. A bus that accepts and never answers holds the thread in the
// library's connect; the stop then cuts that connection instead of waiting for it.
#pragma once

#include "core/fd.h"
#include "daemon/discovery/bus_connections.h"
#include "daemon/discovery/found_computers.h"

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ntsys::daemon {

// The service type every ntsysd publishes.
inline constexpr const char* discovery_service_type = "_ntsys._tcp";

class Discovery {
  public:
    // Never fails: a discovery that cannot run finds nothing.
    static std::unique_ptr<Discovery> start(std::string computer_name, std::uint16_t ssh_port);
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // The computers found so far, at once.
    std::vector<FoundComputer> found() const { return m_found.list(); }

    struct Avahi; // The client library's objects, touched only on its thread.

  private:
    explicit Discovery(BusPlaces bus) : m_bus(std::move(bus)) {}
    // On the discovery thread: the library, then its loop until the stop.
    void run(const std::string& computer_name, std::uint16_t ssh_port);
    void serve(const std::string& computer_name, std::uint16_t ssh_port);
    // The loop's wait: the library's descriptors and the stop's.
    static int wait_for_events(pollfd* fds, unsigned count, int timeout, void* self);
    // Waits a short while for the thread to end, then cuts its connections to the bus until it has.
    void wait_for_end();

    FoundComputers m_found;
    BusPlaces m_bus;                     // Where the library connects to the bus.
    Fd m_wake;                           // Readable once the stop has begun.
    std::atomic<bool> m_stopping{false}; // No connect starts once set.
    std::mutex m_end_mutex;              // Guards m_ended.
    std::condition_variable m_end;       // Signals m_ended.
    bool m_ended = false;                // The thread has let go of the library.
    std::thread m_thread;
};

} // namespace ntsys::daemon
