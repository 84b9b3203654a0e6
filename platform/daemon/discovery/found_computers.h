// The other computers that publish ntsys on the local network, as their answers came in. An answer
// is whatever a peer chose to send: only a computer name, an address and a port that can be nothing
// else are kept, and only so many of them. The first computer that answers for a name keeps it while
// it goes on answering, so a later answer for that name from another address cannot take it over,
// and one address cannot fill the list with names.
#pragma once

#include <chrono>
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
    using Clock = std::chrono::steady_clock;

    // Past this many, new answers are dropped until others go away.
    static constexpr std::size_t most = 256;
    // Names kept from one answering address.
    static constexpr std::size_t most_per_address = 8;
    // A computer not heard from for this long is taken off the list.
    static constexpr std::chrono::seconds silence_limit{120};

    // Keeps the answer heard on that interface, or counts it as the known computer answering again;
    // false when it was refused.
    bool add(int interface, std::string_view name, std::string_view host, unsigned port,
             Clock::time_point now = Clock::now());
    void remove(int interface, std::string_view name);
    void clear();
    // Each computer once, by name, of those heard within the limit; an answer heard on two
    // interfaces counts once.
    std::vector<FoundComputer> list(Clock::time_point now = Clock::now()) const;

  private:
    struct Entry {
        FoundComputer computer;
        Clock::time_point heard; // Its last answer.
    };
    // Drops what has been silent too long; the mutex is held.
    void expire(Clock::time_point now);
    // The names kept from that address, besides this one.
    std::size_t names_from(const std::string& host, const std::string& name) const;

    mutable std::mutex m_mutex;
    std::map<std::pair<int, std::string>, Entry> m_found; // By interface and name.
};

// A published name that can be a computer name here: 1 to 15 letters, digits, '-' or '_', not
// starting with '-'. The same rule keeps it a single key name and a single word for the shell.
bool valid_found_name(std::string_view name);

} // namespace ntsys::daemon
