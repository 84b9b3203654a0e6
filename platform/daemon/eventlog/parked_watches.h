// Watches waiting for their log to change, held without a thread: each is a callback that the
// commit which moves its log's oldest or newest record answers once. Not locked itself: the store
// keeps it under the lock of its committed counts, so that a watch parks against the counts a
// commit has not yet moved past it.
#pragma once

#include "daemon/eventlog/log_counts.h"

#include <ntsys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ntsys::daemon {

class ParkedWatches {
  public:
    using Answer = std::function<void(const LogCounts& counts)>;
    // An answer taken out of the table, to be called (or dropped) outside the store's lock.
    struct Due {
        Answer answer;
        LogCounts counts;
    };

    // Parks the answer for the log (its lower-case name) known to stand at these records; its ticket.
    std::uint64_t park(const std::string& log, DWORD newest, DWORD oldest, Answer answer);
    // Takes the watch out unanswered; an empty answer when it is no longer parked.
    Answer take(std::uint64_t ticket);
    // Takes out every watch of the log that no longer stands where it knew it.
    void take_moved(const std::string& log, const LogCounts& counts, std::vector<Due>& due);

  private:
    struct Parked {
        DWORD newest = 0;
        DWORD oldest = 0;
        Answer answer;
    };

    std::uint64_t m_next = 1;                                        // The next ticket.
    std::map<std::string, std::map<std::uint64_t, Parked>> m_by_log; // Parked watches by log.
    std::unordered_map<std::uint64_t, std::string> m_logs;           // The log of each ticket.
};

} // namespace ntsys::daemon
