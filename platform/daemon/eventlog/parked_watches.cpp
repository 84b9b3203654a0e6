/*
 * Keeps waiting callbacks in two maps that must agree: log to tickets, and ticket back to log.
 * Parking fills both, and every removal clears both, so an answer leaves the table at most once.
 * None is called here.
 */
#include "daemon/eventlog/parked_watches.h"

namespace ntsys::daemon {

std::uint64_t ParkedWatches::park(const std::string& log, DWORD newest, DWORD oldest, Answer answer) {
    std::uint64_t ticket = m_next++;
    m_by_log[log].emplace(ticket, Parked{newest, oldest, std::move(answer)});
    m_logs.emplace(ticket, log);
    return ticket;
}

ParkedWatches::Answer ParkedWatches::take(std::uint64_t ticket) {
    auto log = m_logs.find(ticket);
    if (log == m_logs.end())
        return {};
    auto watches = m_by_log.find(log->second);
    // Must follow the lookup above, which still reads the log's name through this iterator.
    m_logs.erase(log);
    auto found = watches->second.find(ticket);
    Answer answer = std::move(found->second.answer);
    watches->second.erase(found);
    if (watches->second.empty())
        m_by_log.erase(watches);
    return answer;
}

void ParkedWatches::take_moved(const std::string& log, const LogCounts& counts, std::vector<Due>& due) {
    auto watches = m_by_log.find(log);
    if (watches == m_by_log.end())
        return;
    for (auto it = watches->second.begin(); it != watches->second.end();) {
        // A watch stays only while both numbers match: parked at newest 9 and oldest 1, it is due
        // at 9 and 2.
        if (it->second.newest == counts.newest && it->second.oldest == counts.oldest) {
            ++it;
            continue;
        }
        due.push_back({std::move(it->second.answer), counts});
        m_logs.erase(it->first);
        it = watches->second.erase(it);
    }
    if (watches->second.empty())
        m_by_log.erase(watches);
}

} // namespace ntsys::daemon
