// The far computer of TwoComputers on a network of its own: a network namespace joined to this one
// by a veth pair, Debian's sshd on that namespace's address with keys made for the test, and the
// calling computer's settings pointing FARPC there through the real ssh. Needs root, iproute2 and
// openssh; traffic stays on the addresses made here.
#pragma once

#include "testing/network_namespace.h"

#include <memory>
#include <string>

namespace ntsys::testing {

// Why the far network cannot be made here, empty when it can.
std::string far_network_skip_reason();

// A network namespace joined to this one by a veth pair, each end with an address of its own.
class FarNamespace {
  public:
    FarNamespace();

    bool ready() const { return m_space.ready() && m_link.ready(); }
    // The far computer drops off the network: its end of the link goes down.
    bool take_down() { return m_link.take_down_second(); }
    // Its answers are lost on the way, with the link up and nothing said.
    bool drop_silently() { return m_link.drop_second_silently(); }
    const NetworkNamespace& space() const { return m_space; }
    const std::string& name() const { return m_space.name(); }
    const std::string& far_address() const { return m_link.second_address(); }

  private:
    NetworkNamespace m_space;
    VethLink m_link;
};

// sshd in a namespace, on one of its addresses, with a host key and one authorised client key. The
// far computer has its own user list, seen by its sshd alone: there `nobody` has a shell, so an
// ordinary user can log in without any account of this machine being changed.
class FarSshd {
  public:
    FarSshd(const FarNamespace& space, const std::string& folder);
    // known_hosts names the host key by known_as, by default by the address.
    FarSshd(const NetworkNamespace& space, const std::string& address, const std::string& folder,
            unsigned port = 22, const std::string& known_as = {});

    bool ready() const { return m_ready; }

  private:
    std::unique_ptr<BackgroundProgram> m_program;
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
