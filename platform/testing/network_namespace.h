// Computers on a network the test makes itself: network namespaces joined by veth pairs, each end
// with an address of a /30 that belongs to this test process alone. Needs root and iproute2.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ntsys::testing {

// Why namespaces cannot be made here, or empty when they can.
std::string network_namespace_skip_reason();

class NetworkNamespace {
  public:
    // Named ntsys-TAG-PID-START, START the process's start time, so that a namespace whose test
    // was killed is known by its owner being gone; its loopback is up. Such leftovers of earlier
    // runs are removed first.
    explicit NetworkNamespace(const std::string& tag);
    // Every process left in it is killed (servers' session processes outlive their listeners).
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ready() const { return m_ready; }
    const std::string& name() const { return m_name; }
    // The words that run a program inside: ip netns exec NAME.
    std::vector<std::string> exec_prefix() const;

  private:
    std::string m_name;
    bool m_ready = false;
};

// A veth pair between two namespaces (an empty name: the test's own), multicast on.
class VethLink {
  public:
    // Links with different indexes of one process get different /30s.
    VethLink(const std::string& first, const std::string& second, int index);
    ~VethLink();
    VethLink(const VethLink&) = delete;
    VethLink& operator=(const VethLink&) = delete;

    bool ready() const { return m_ready; }
    const std::string& first_address() const { return m_first_address; }
    const std::string& second_address() const { return m_second_address; }
    const std::string& first_device() const { return m_first_device; }
    const std::string& second_device() const { return m_second_device; }
    // The second end drops off the network.
    bool take_down_second();
    // The second end's packets to the first are lost without a word: the link stays up.
    bool drop_second_silently();

  private:
    std::string m_first, m_second;
    std::string m_first_device, m_second_device, m_first_address, m_second_address;
    bool m_ready = false;
};

// Removes the namespaces this fixture made for tests that have ended without removing them (killed),
// with every process left in them; the names of the ones removed. Holds the sweep lock meanwhile.
std::vector<std::string> remove_leftover_namespaces();

// The sweep lock, a file in /run that every test process's sweep takes: a test that makes namespaces
// which look left over, to see them swept, holds it while it makes them, so that no other test's
// sweep removes them halfway.
class SweepLock {
  public:
    SweepLock();
    ~SweepLock();
    SweepLock(const SweepLock&) = delete;
    SweepLock& operator=(const SweepLock&) = delete;

  private:
    int m_fd = -1; // The lock file, locked while open.
};

// Runs the body in a forked child that joined the namespace; its exit code, or -1.
int run_in_namespace(const std::string& name, const std::function<int()>& body);

// Runs a program in the background with its standard error in a file; SIGTERM and a wait at the end.
class BackgroundProgram {
  public:
    BackgroundProgram(const std::vector<std::string>& arguments, const std::string& log,
                      const std::vector<std::string>& environment = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return m_pid > 0; }
    bool running() const;

  private:
    int m_pid = -1;
};

} // namespace ntsys::testing
