// One open event log as the window reads it: pages of records by record number, through the
// daemon's filter, and the log's counts.
#pragma once

#include "eventlog/record/event_record.h"

#include <ntsys/eventlog.h>

#include <optional>
#include <string>
#include <vector>

namespace logbook {

using ntsys::eventlog::EventRecord;

// What the filter dialog chose; every field left empty takes every entry.
struct EntryFilter {
    WORD types = 0x1F; // EVENTLOG_ERROR_TYPE | ... | EVENTLOG_AUDIT_FAILURE: all five.
    std::string source;
    std::optional<WORD> category;
    std::optional<DWORD> event_id;
    std::string user;
    std::string computer;
    std::optional<DWORD> from; // Seconds since 1970, on the written time, inclusive.
    std::optional<DWORD> to;

    bool any() const;
    bool operator==(const EntryFilter&) const = default;
};

struct LogCounts {
    DWORD count = 0;
    DWORD oldest = 0; // 0 when empty.
    DWORD last = 0;   // The newest record.
    DWORD newest() const { return count == 0 ? 0 : last; }
    // Whether every number from the oldest to the newest is an entry: a log that drops one user's
    // oldest entries to keep that user within a share has gaps.
    bool gapless() const { return count == 0 || last - oldest + 1 == count; }
};

class LogReader {
  public:
    // Opens the log (or the log of the source) on the computer; none with the error.
    static std::optional<LogReader> open(const std::string& computer, const std::string& name, DWORD& error);
    LogReader(LogReader&& other) noexcept;
    LogReader& operator=(LogReader&& other) noexcept;
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;
    ~LogReader();

    // The log handle, for the calls that name a log of another computer.
    HANDLE handle() const { return m_handle; }
    DWORD set_filter(const EntryFilter& filter);
    // The count, the oldest and the newest record (read, since the API gives only the first two).
    DWORD counts(LogCounts& counts);
    // Up to `limit` records from the record on (it included when it matches), in the direction:
    // newer ones with forwards, older ones without. An empty page with ERROR_SUCCESS is the end.
    DWORD page(DWORD from, bool forwards, size_t limit, std::vector<EventRecord>& records);
    // Sets the event whenever the log changes.
    DWORD notify(HANDLE event);
    // ClearEventLogA: saved first to the file when one is named.
    DWORD clear(const std::string& file);

  private:
    explicit LogReader(HANDLE handle) : m_handle(handle) {}

    HANDLE m_handle = nullptr;  // The open log.
    EntryFilter m_filter;       // The filter set on it.
    std::vector<char> m_buffer; // Reused between reads.
};

} // namespace logbook
