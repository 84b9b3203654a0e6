// The other computers that publish ntsys on the local network, as their answers came in. An answer
// is whatever a peer chose to send: only a computer name, an address and a port that can be nothing
// else are kept, and only so many of them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ntsys::daemon {

struct FoundComputer {
    std::string name;        // Upper case, as computer names are kept.
    std::string host;        // The IPv4 address it answered from, in dotted form.
    std::uint16_t port = 22; // Its SSH port.
};

class FoundComputers {
  public:
    // Past this many, new answers are dropped until others go away.
    static constexpr std::size_t most = 256;

    // Keeps the answer heard on that interface; false when it was refused.
    bool add(int interface, std::string_view name, std::string_view host, unsigned port);
    void remove(int interface, std::string_view name);
    void clear();
    // Each computer once, by name; an answer heard on two interfaces counts once.
    std::vector<FoundComputer> list() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::pair<int, std::string>, FoundComputer> m_found; // By interface and name.
};

// A published name that can be a computer name here: 1 to 15 letters, digits, '-' or '_', not
// starting with '-'. The same rule keeps it a single key name and a single word for the shell.
bool valid_found_name(std::string_view name);

} // namespace ntsys::daemon
