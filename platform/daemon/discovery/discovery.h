// The computer on the local network: ntsysd publishes its computer name and SSH port by DNS-SD
// through the Avahi daemon, and keeps the list of the other computers that publish theirs. All of
// it runs on a thread of its own; without Avahi or the message bus nothing is published or found,
// the daemon never waits for either, and it starts publishing once Avahi comes.
#pragma once

#include "found_computers.h"

#include <cstdint>
#include <memory>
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
    Discovery() = default;
    // On the loader thread: the library, then the Avahi client's own thread.
    void begin(const std::string& computer_name, std::uint16_t ssh_port);

    FoundComputers m_found;
    std::unique_ptr<Avahi> m_avahi; // Set by the loader thread, which is joined before it is read.
    std::thread m_loader;
};

} // namespace ntsys::daemon
