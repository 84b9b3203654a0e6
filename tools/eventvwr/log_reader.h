// Reading a log through the API for the viewer: newest first for listing, and forwards from the
// end for following.
#pragma once

#include "entry_filter.h"
#include "eventlog/record/event_record.h"

#include <ntsys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace eventvwr {

using ntsys::eventlog::EventRecord;

class LogReader {
  public:
    // Opens the log named, or the log of the source named, in any letter case; null with the error
    // when it cannot, ERROR_FILE_NOT_FOUND when the name is neither a log nor a source.
    static std::optional<LogReader> open(const std::string& server, const std::string& name, DWORD& error);
    LogReader(LogReader&& other) noexcept;
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;
    ~LogReader();

    // The name of the log as the computer spells it.
    const std::string& log() const { return m_log; }
    // The handle when the log is another computer's, whose texts then describe its entries.
    HANDLE far_handle() const { return m_far ? m_handle : nullptr; }

    // Lets the daemon skip what the filter refuses, so that a narrow filter reads little.
    DWORD set_filter(const EntryFilter& filter);
    // Calls back with each record, newest first, until the callback says stop. The result is
    // ERROR_SUCCESS at the end of the log, or the error that ended the reading.
    DWORD each_newest_first(const std::function<bool(const EventRecord&)>& visit);
    // The record with that number, or the error.
    std::optional<EventRecord> record(DWORD number, DWORD& error);
    // Moves the forwards position past that record, so that read_new() gives only later ones; 0
    // leaves it before the oldest.
    DWORD position_after(DWORD record);
    // The records written since the last call, oldest first; empty when none.
    std::vector<EventRecord> read_new(DWORD& error);

  private:
    LogReader(HANDLE handle, std::string log, bool far)
        : m_handle(handle), m_log(std::move(log)), m_far(far) {}
    // One ReadEventLogA call that grows the buffer when a record does not fit.
    DWORD read(DWORD flags, DWORD offset, std::vector<EventRecord>& records);

    HANDLE m_handle;            // The open log handle.
    std::string m_log;          // The log it reads.
    bool m_far = false;         // Opened on another computer.
    std::vector<char> m_buffer; // Reused between reads.
};

} // namespace eventvwr
