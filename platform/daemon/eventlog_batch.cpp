/*
 * Gathers the entries added during one loop round in three parallel vectors and gives them to the
 * event log service in one call. The outcomes are posted back to the loop, where each caller's
 * function gets the one at its own index.
 */
#include "daemon/eventlog_batch.h"

#include "daemon/eventlog/eventlog_service.h"

#include <memory>

namespace ntsys::daemon {

void EventLogBatch::add(StoredEntry entry, WriterShare share, Done done) {
    if (m_entries.empty())
        m_loop.at_end_of_round([this] { hand_over(); });
    m_entries.push_back(std::move(entry));
    m_shares.push_back(share);
    m_done.push_back(std::move(done));
}

void EventLogBatch::hand_over() {
    std::vector<StoredEntry> entries;
    std::vector<WriterShare> shares;
    // Swapping leaves the members empty, so the next add() registers a new hand-over.
    entries.swap(m_entries);
    shares.swap(m_shares);
    auto done = std::make_shared<std::vector<Done>>();
    done->swap(m_done);
    // The callback captures the loop and the callers instead of this batch, whose vectors may
    // already be filling again.
    EventLoop& loop = m_loop;
    m_eventlog.write_async(std::move(entries), shares, [&loop, done](std::vector<ErrorOr<DWORD>> outcomes) {
        loop.post([done, outcomes = std::make_shared<std::vector<ErrorOr<DWORD>>>(std::move(outcomes))] {
            for (size_t i = 0; i < done->size(); ++i)
                (*done)[i]((*outcomes)[i]);
        });
    });
}

} // namespace ntsys::daemon
