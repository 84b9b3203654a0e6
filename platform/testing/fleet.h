// A fleet of computers for tests and benchmarks: N network namespaces on one bridge, each a computer
// with its own sshd, message bus, avahi-daemon and ntsysd with a few services, reached from this
// process (HOMEPC) through the real ssh. Everything carries the owner's pid and start time, so a
// killed test's namespaces are removed by the next one. Needs root, iproute2, openssh, dbus-daemon
// and avahi-daemon; network faults need nftables.
#pragma once

#include "testing/far_network.h"
#include "testing/network_namespace.h"
#include "testing/test_avahi.h"
#include "testing/test_instance.h"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ntsys::testing {

// Why a fleet of this many computers cannot be made here, or empty: the programs it runs and the
// kernel limits it needs (neighbour table sizes, inotify instances), with what to raise.
std::string fleet_skip_reason(unsigned count);

// Why network faults cannot be made here (nftables), or empty.
std::string fleet_fault_skip_reason();
// Why delay cannot be made here (vde_switch and wirefilter), or empty.
std::string fleet_delay_skip_reason();

class Fleet {
  public:
    static constexpr const char* local_name = "HOMEPC";
    static constexpr unsigned services_each = 3; // FleetService1..3, demand start, stopped.
    // Each computer's HKLM\Software\Fleet has Name, its own name.

    // Makes the network and starts every computer; `folder` holds keys, configurations and logs.
    Fleet(unsigned count, const std::string& folder);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Empty once every computer runs, else what went wrong.
    const std::string& problem() const { return m_problem; }
    unsigned size() const { return static_cast<unsigned>(m_computers.size()); }
    // FLEET001, FLEET002, ...
    static std::string name(unsigned index);
    const std::string& address(unsigned index) const;
    TestInstance& local() { return *m_local; }

    // Maps every computer in HOMEPC's registry (host, user, instance root), so that it is reached
    // without waiting for discovery. Found computers are reached as well, through the same keys.
    bool map_all();

    // Faults on one computer's own end of its link, in its namespace (nftables): every packet lost,
    // a share of them lost, or none again.
    bool cut_off(unsigned index);
    bool lose(unsigned index, unsigned percent);
    bool heal(unsigned index);
    // Delays every packet to and from the computer by `ms` each way, for the fleet's life: its link
    // goes through a VDE hub and wirefilter (the kernel may have no netem).
    bool delay(unsigned index, unsigned ms);

  private:
    struct Computer;
    // What kept the computer from starting, or empty.
    std::string start_computer(unsigned index);
    bool write_client_files();

    std::string m_folder;
    std::string m_subnet; // "10.A.B." of this process's fleet.
    std::string m_problem;
    std::unique_ptr<NetworkNamespace> m_hub;  // The bridge lives here; it goes with the namespace.
    std::unique_ptr<NetworkNamespace> m_home; // HOMEPC's Avahi.
    std::vector<std::unique_ptr<Computer>> m_computers;
    std::unique_ptr<TestInstance> m_local;
    std::unique_ptr<TestAvahi> m_home_avahi;
    std::promise<void> m_stop;           // Set when the fleet ends.
    std::vector<std::thread> m_starters; // One per computer, the parent of its programs.
};

} // namespace ntsys::testing
