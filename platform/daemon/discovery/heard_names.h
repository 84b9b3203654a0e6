// The names the browse announced, each looked up again now and then: an answer keeps its computer
// on the list and silence lets it go. Names past the lookups that may run at once wait their turn
// instead of being dropped, so a burst of names cannot hide one announced after it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ntsys::daemon {

class HeardNames {
  public:
    using Clock = std::chrono::steady_clock;

    struct Name {
        int interface = 0;
        std::string name;
        std::string domain;
    };

    // Past this many, announcements are dropped until names go away.
    static constexpr std::size_t most = 1024;
    // A name is looked up again this long after its last lookup began.
    static constexpr std::chrono::seconds refresh{30};

    // False when the list is full; a name heard again keeps its turn.
    bool add(int interface, std::string_view name, std::string_view domain);
    void remove(int interface, std::string_view name);
    void clear() { m_names.clear(); }
    // Up to count names due for a lookup, the longest waiting first, counted as looked up now.
    std::vector<Name> take_due(std::size_t count, Clock::time_point now);

  private:
    struct Entry {
        std::string domain;
        Clock::time_point looked_up{}; // Its last lookup began then; never yet when zero.
    };
    std::map<std::pair<int, std::string>, Entry> m_names; // By interface and name as announced.
};

} // namespace ntsys::daemon
