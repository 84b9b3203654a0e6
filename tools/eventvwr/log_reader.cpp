/*
 * Wraps one event log handle and turns the raw buffers the API fills into parsed records. The
 * handle carries a read position that the sequential reads share, so the order of calls matters:
 * listing goes backwards from it, and following first moves it past a known record and then reads
 * forwards. Reaching the end of the log counts as success for the sequential readers, and other
 * errors go back to the caller.
 */
#include "log_reader.h"

#include "log_names.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <utility>

namespace eventvwr {

// The reader owns the handle before the name is looked up, so its destructor closes the handle
// when the lookup fails.
std::optional<LogReader> LogReader::open(const std::string& server, const std::string& name, DWORD& error) {
    HANDLE handle = OpenEventLogA(server.empty() ? nullptr : server.c_str(), name.c_str());
    if (!handle) {
        error = GetLastError();
        return std::nullopt;
    }
    // The computer opens its Application log for a name it does not know; the viewer says so instead.
    // It is reached by now, so its registry is the one that says which log the name stands for.
    LogReader reader(handle, std::string(), !server.empty());
    auto log = log_of_name(name);
    if (!log) {
        error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    reader.m_log = *log;
    error = ERROR_SUCCESS;
    return reader;
}

// Clears the other reader's handle, so that only one destructor closes it. open() relies on this
// when it moves its local reader into the optional it returns.
LogReader::LogReader(LogReader&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_log(std::move(other.m_log)), m_far(other.m_far),
      m_buffer(std::move(other.m_buffer)) {}

LogReader::~LogReader() {
    if (m_handle)
        CloseEventLog(m_handle);
}

// A bit in Fields marks each value that counts, so a type or event id of 0 can be told from one
// not asked for. An empty filter sends no bits. Source borrows the filter's string for the length
// of the call.
DWORD LogReader::set_filter(const EntryFilter& filter) {
    NTSYS_EVENTLOG_FILTER given{};
    if (!filter.source.empty()) {
        given.Fields |= NTSYS_FILTER_SOURCE;
        given.Source = filter.source.c_str();
    }
    if (filter.type) {
        given.Fields |= NTSYS_FILTER_TYPE;
        given.EventType = *filter.type;
    }
    if (filter.event_id) {
        given.Fields |= NTSYS_FILTER_EVENT_ID;
        given.EventID = *filter.event_id;
    }
    if (filter.since) {
        given.Fields |= NTSYS_FILTER_WRITTEN_FROM;
        given.WrittenFrom = *filter.since;
    }
    if (filter.until) {
        given.Fields |= NTSYS_FILTER_WRITTEN_TO;
        given.WrittenTo = *filter.until;
    }
    return NtsysSetEventLogFilter(m_handle, &given) ? ERROR_SUCCESS : GetLastError();
}

DWORD LogReader::read(DWORD flags, DWORD offset, std::vector<EventRecord>& records) {
    // Allocated on the first read and kept at its largest size, so later reads do not allocate it
    // again.
    if (m_buffer.empty())
        m_buffer.resize(64 * 1024);
    DWORD read = 0, needed = 0;
    while (!ReadEventLogA(m_handle, flags, offset, m_buffer.data(), static_cast<DWORD>(m_buffer.size()),
                          &read, &needed)) {
        DWORD error = GetLastError();
        // Only a buffer that is too small is worth another try, with the size the call asked for.
        // Everything else, the end of the log included, goes to the caller, and records is then
        // left as it was.
        if (error != ERROR_INSUFFICIENT_BUFFER)
            return error;
        m_buffer.resize(needed);
    }
    // Only the bytes this call filled are parsed; the rest of the buffer may hold records of an
    // earlier read.
    records = ntsys::eventlog::parse_records(m_buffer.data(), read);
    return ERROR_SUCCESS;
}

DWORD LogReader::each_newest_first(const std::function<bool(const EventRecord&)>& visit) {
    std::vector<EventRecord> records;
    for (;;) {
        // A sequential read goes on from where the last one ended and does not use the offset,
        // hence the 0. One call can return several records.
        DWORD error = read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, records);
        if (error == ERROR_HANDLE_EOF)
            return ERROR_SUCCESS;
        if (error != ERROR_SUCCESS)
            return error;
        for (const auto& record : records) {
            // Stopping early counts as success. The handle has by then moved past the whole batch,
            // including the records not visited.
            if (!visit(record))
                return ERROR_SUCCESS;
        }
    }
}

std::optional<EventRecord> LogReader::record(DWORD number, DWORD& error) {
    std::vector<EventRecord> records;
    // A seek read starts at the given number and may return the records after it too, as many as
    // fit, so only the first is used.
    error = read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, number, records);
    if (error != ERROR_SUCCESS)
        return std::nullopt;
    // Makes sure that the first record is the one asked for, and reports a bad parameter if it is
    // not.
    if (records.empty() || records.front().header.RecordNumber != number) {
        error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    return records.front();
}

DWORD LogReader::position_after(DWORD record) {
    // Record 0 stands for a listing that visited nothing.
    if (record == 0)
        return ERROR_SUCCESS;
    // A seek read leaves the forwards position just after the records it returned; a buffer for
    // one header lets it return that record alone once told its size.
    char header[sizeof(EVENTLOGRECORD)];
    DWORD read = 0, needed = 0;
    if (ReadEventLogA(m_handle, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, record, header, sizeof header,
                      &read, &needed))
        return ERROR_SUCCESS;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return GetLastError();
    // Sized for exactly this record. If needed comes back as 200, a 200-byte buffer has no room
    // for the next one. read() would not do here, since its large buffer could take in later
    // records and move the position past them unseen.
    std::vector<char> one(needed);
    if (!ReadEventLogA(m_handle, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, record, one.data(), needed,
                       &read, &needed))
        return GetLastError();
    return ERROR_SUCCESS;
}

std::vector<EventRecord> LogReader::read_new(DWORD& error) {
    std::vector<EventRecord> all, records;
    for (;;) {
        // Repeats until an error ends it, which is normally the end of the log, so several batches
        // join into one list.
        error = read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, records);
        if (error != ERROR_SUCCESS)
            break;
        all.insert(all.end(), records.begin(), records.end());
    }
    // The end of the log only means that nothing more has arrived. Any other error stays set, and
    // the records read before it are still returned, so the caller has to look at both.
    if (error == ERROR_HANDLE_EOF)
        error = ERROR_SUCCESS;
    return all;
}

} // namespace eventvwr
