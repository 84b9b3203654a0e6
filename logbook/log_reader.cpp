/*
 * Holds one event log handle until destruction and hands the API's failures back as error codes.
 * The filter is set on the handle, so it shapes what page returns; the copy in m_filter lets
 * counts lift it for a moment and put it back. Paging seeks to a record number and reads on from
 * there into a buffer kept between calls.
 */
#include "log_reader.h"

#include <ntsys/kernel.h>

#include <utility>

namespace logbook {

namespace {

// A page of records of ordinary size fits at once; a larger record grows the buffer.
constexpr size_t page_bytes = 16 * 1024;

} // namespace

// A filter with the five default types and nothing else counts as none.
bool EntryFilter::any() const {
    return !(*this == EntryFilter{});
}

std::optional<LogReader> LogReader::open(const std::string& computer, const std::string& name, DWORD& error) {
    HANDLE handle = OpenEventLogA(computer.empty() ? nullptr : computer.c_str(), name.c_str());
    if (!handle) {
        error = GetLastError();
        return std::nullopt;
    }
    error = ERROR_SUCCESS;
    return LogReader(handle);
}

LogReader::LogReader(LogReader&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_buffer(std::move(other.m_buffer)) {}

LogReader& LogReader::operator=(LogReader&& other) noexcept {
    if (this != &other) {
        // The log held so far is closed first, or its handle would be lost; other is left with
        // null and closes nothing.
        if (m_handle)
            CloseEventLog(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_buffer = std::move(other.m_buffer);
    }
    return *this;
}

LogReader::~LogReader() {
    if (m_handle)
        CloseEventLog(m_handle);
}

DWORD LogReader::set_filter(const EntryFilter& filter) {
    m_filter = filter;
    if (!filter.any())
        return NtsysSetEventLogFilter(m_handle, nullptr) ? ERROR_SUCCESS : GetLastError();
    NTSYS_EVENTLOG_FILTER given{};
    // Fields tells which members count: the types go in every time, the rest only when chosen. The
    // string pointers borrow from filter, which outlives the call.
    given.Fields = NTSYS_FILTER_TYPES;
    given.EventTypes = filter.types;
    if (!filter.source.empty()) {
        given.Fields |= NTSYS_FILTER_SOURCE;
        given.Source = filter.source.c_str();
    }
    if (filter.category) {
        given.Fields |= NTSYS_FILTER_CATEGORY;
        given.EventCategory = *filter.category;
    }
    if (filter.event_id) {
        given.Fields |= NTSYS_FILTER_EVENT_ID;
        given.EventID = *filter.event_id;
    }
    if (!filter.user.empty()) {
        given.Fields |= NTSYS_FILTER_USER;
        given.User = filter.user.c_str();
    }
    if (!filter.computer.empty()) {
        given.Fields |= NTSYS_FILTER_COMPUTER;
        given.Computer = filter.computer.c_str();
    }
    if (filter.from) {
        given.Fields |= NTSYS_FILTER_WRITTEN_FROM;
        given.WrittenFrom = *filter.from;
    }
    if (filter.to) {
        given.Fields |= NTSYS_FILTER_WRITTEN_TO;
        given.WrittenTo = *filter.to;
    }
    return NtsysSetEventLogFilter(m_handle, &given) ? ERROR_SUCCESS : GetLastError();
}

DWORD LogReader::counts(LogCounts& counts) {
    counts = {};
    if (!GetNumberOfEventLogRecords(m_handle, &counts.count) ||
        !GetOldestEventLogRecord(m_handle, &counts.oldest))
        return GetLastError();
    if (counts.count == 0)
        return ERROR_SUCCESS;
    // The newest is the last of the records from where it would be without gaps; without gaps that
    // is one record. The filter must not hide it.
    counts.last = counts.oldest + counts.count - 1;
    // set_filter overwrites m_filter, so the filter in force is copied first and set again after
    // the search, even when the search fails.
    EntryFilter kept = m_filter;
    DWORD error = set_filter({});
    // Each round reads on from the highest number known and moves to the last record of that page,
    // until a page ends where it started. Records 5, 7 and 9 give the first guess 5 + 3 - 1 = 7;
    // the page from 7 ends at 9, the next one from 9 ends there too, and 9 stands.
    for (std::vector<EventRecord> records; error == ERROR_SUCCESS;) {
        error = page(counts.last, true, 1000, records);
        if (error != ERROR_SUCCESS || records.empty() || records.back().header.RecordNumber == counts.last)
            break;
        counts.last = records.back().header.RecordNumber;
    }
    DWORD restored = set_filter(kept);
    return error != ERROR_SUCCESS ? error : restored;
}

DWORD LogReader::page(DWORD from, bool forwards, size_t limit, std::vector<EventRecord>& records) {
    records.clear();
    if (m_buffer.size() < page_bytes)
        m_buffer.resize(page_bytes);
    DWORD flags = EVENTLOG_SEEK_READ | (forwards ? EVENTLOG_FORWARDS_READ : EVENTLOG_BACKWARDS_READ);
    while (records.size() < limit) {
        DWORD read = 0, needed = 0;
        if (!ReadEventLogA(m_handle, flags, from, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), &read,
                           &needed)) {
            DWORD error = GetLastError();
            if (error == ERROR_INSUFFICIENT_BUFFER && needed > m_buffer.size()) {
                // The same read is repeated with room for the record. The check that needed
                // exceeds the present size keeps this from looping without progress.
                m_buffer.resize(needed);
                continue;
            }
            // The end of the log, or a seek past it, ends the page.
            if (error == ERROR_HANDLE_EOF || error == ERROR_INVALID_PARAMETER)
                return ERROR_SUCCESS;
            return error;
        }
        auto parsed = ntsys::eventlog::parse_records(m_buffer.data(), read);
        if (parsed.empty())
            return ERROR_SUCCESS;
        for (auto& record : parsed) {
            // A read may bring more records than the limit leaves room for. The surplus is
            // dropped; a later call can still get it, because every page starts with a seek.
            if (records.size() < limit)
                records.push_back(std::move(record));
        }
        // Later reads go on sequentially from the last record returned.
        flags = EVENTLOG_SEQUENTIAL_READ | (forwards ? EVENTLOG_FORWARDS_READ : EVENTLOG_BACKWARDS_READ);
    }
    return ERROR_SUCCESS;
}

DWORD LogReader::notify(HANDLE event) {
    return NotifyChangeEventLog(m_handle, event) ? ERROR_SUCCESS : GetLastError();
}

DWORD LogReader::clear(const std::string& file) {
    return ClearEventLogA(m_handle, file.empty() ? nullptr : file.c_str()) ? ERROR_SUCCESS : GetLastError();
}

} // namespace logbook
