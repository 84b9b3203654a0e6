// The far computer of TwoComputers on a network of its own: a network namespace joined to this one
// by a veth pair, Debian's sshd on that namespace's address with keys made for the test, and the
// calling computer's settings pointing FARPC there through the real ssh. Needs root, iproute2 and
// openssh; traffic stays on the addresses made here.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace ntsys::testing {

// Why the far network cannot be made here, empty when it can.
std::string far_network_skip_reason();

// A network namespace joined to this one by a veth pair, each end with an address of its own.
class FarNamespace {
  public:
    FarNamespace();
    ~FarNamespace();
    FarNamespace(const FarNamespace&) = delete;
    FarNamespace& operator=(const FarNamespace&) = delete;

    bool ready() const { return m_ready; }
    // The far computer drops off the network: its end of the link goes down.
    bool take_down();
    const std::string& name() const { return m_name; }
    const std::string& far_address() const { return m_far_address; }

  private:
    std::string m_name, m_host_end, m_far_end, m_local_address, m_far_address;
    bool m_ready = false;
};

// sshd in the namespace, on its address, with a host key and one authorised client key. The far
// computer has its own user list, seen by its sshd alone: there `nobody` has a shell, so an
// ordinary user can log in without any account of this machine being changed.
class FarSshd {
  public:
    FarSshd(const FarNamespace& space, const std::string& folder);
    ~FarSshd();
    FarSshd(const FarSshd&) = delete;
    FarSshd& operator=(const FarSshd&) = delete;

    bool ready() const { return m_ready; }

  private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

// The ssh client's configuration in the folder: its key `key` (client_key is authorised there,
// stranger_key is not) and the known hosts written there.
void write_client_config(const std::string& folder, const std::string& key);

// The namespace and its sshd, with the local settings naming /usr/bin/ssh and FARPC mapped to the
// far address as `user`. Construct after TwoComputers (it writes the local registry).
class FarNetwork {
  public:
    FarNetwork(const std::string& folder, const std::string& user = "root");
    ~FarNetwork();

    // Empty when FARPC is reachable through sshd, else why not; skipped() tells a machine that
    // cannot make the network from a failure to make it.
    const std::string& problem() const { return m_problem; }
    bool skipped() const { return m_skipped; }
    FarNamespace& space() { return *m_space; }
    // Keys, known hosts and both configurations.
    const std::string& folder() const { return m_folder; }

  private:
    std::string m_folder;
    std::string m_problem;
    bool m_skipped = false;
    std::unique_ptr<FarNamespace> m_space;
    std::unique_ptr<FarSshd> m_sshd;
};

} // namespace ntsys::testing
