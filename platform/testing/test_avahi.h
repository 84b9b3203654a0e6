// One computer's Avahi for a test: its own message bus at the daemon's bus socket, and avahi-daemon
// in the computer's network namespace, on that computer's link alone, with its own /run.
#pragma once

#include "testing/network_namespace.h"

#include <memory>
#include <string>
#include <vector>

namespace ntsys::testing {

// Why a message bus, or Avahi on it, cannot run here, or empty.
std::string bus_skip_reason();
std::string avahi_skip_reason();

// The bus alone: a daemon pointed at it finds no Avahi there.
class TestBus {
  public:
    TestBus(const std::string& socket, const std::string& folder);
    bool ready() const { return m_ready; }

  private:
    std::unique_ptr<BackgroundProgram> m_program;
    bool m_ready = false;
};

class TestAvahi {
  public:
    // A service this Avahi publishes by itself, as anyone on the link could.
    struct Service {
        std::string name;
        std::string type;
        unsigned port;
    };
    // The files go into the folder; host_name is the computer's name on the link.
    TestAvahi(const NetworkNamespace& space, const std::string& device, const std::string& host_name,
              const std::string& bus_socket, const std::string& folder,
              const std::vector<Service>& services = {});
    bool ready() const { return m_ready; }
    // What it wrote so far.
    std::string log() const;

  private:
    std::string m_folder;
    TestBus m_bus;
    std::unique_ptr<BackgroundProgram> m_program;
    bool m_ready = false;
};

} // namespace ntsys::testing
