// The event log writes that became ready on a loop's connections during one round, handed to the
// committer together at the round's end without waiting: its next batch holds every loop's writes,
// and the outcomes come back to the loop in one post, whose replies then go straight out.
#pragma once

#include "core/error.h"
#include "daemon/base/event_loop.h"
#include "daemon/eventlog/stored_entry.h"

#include <ntsys/types.h>

#include <functional>
#include <vector>

namespace ntsys::daemon {

class EventLogService;
enum class WriterShare;

class EventLogBatch {
  public:
    using Done = std::function<void(const ErrorOr<DWORD>& record)>;

    EventLogBatch(EventLoop& loop, EventLogService& eventlog) : m_loop(loop), m_eventlog(eventlog) {}

    // On the loop's thread: queues the entry; `done` gets its record number on the loop's thread
    // once committed.
    void add(StoredEntry entry, WriterShare share, Done done);

  private:
    void hand_over();

    EventLoop& m_loop;                  // Hands the round's entries over at its end; gets the outcomes.
    EventLogService& m_eventlog;        // Where the entries go.
    std::vector<StoredEntry> m_entries; // This round's entries.
    std::vector<WriterShare> m_shares;  // What of its log each entry's writer may take.
    std::vector<Done> m_done;           // Their callers, in the same order.
};

} // namespace ntsys::daemon
