// Reading a log: OpenEventLogA, ReadEventLogA, GetNumberOfEventLogRecords, GetOldestEventLogRecord,
// CloseEventLog.
#include "core/frame.h"
#include "eventlog/change_watch.h"
#include "eventlog/event_handles.h"
#include "eventlog/record_check.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

using namespace ntsys;
using eventlog::HandleKind;

namespace {

// The filter set on each log handle, sent with every read through it.
std::mutex g_filters_mutex;
// An entry exists only while a filter is set, so a read through a handle missing here sends none.
// Every access holds g_filters_mutex.
std::map<HANDLE, proto::ReadFilter> g_filters;

// Returns a copy taken under the lock, so ReadEventLogA can move from it and call the daemon
// without holding the mutex; a filter changed meanwhile affects only later reads.
std::optional<proto::ReadFilter> filter_of(HANDLE handle) {
    std::lock_guard lock(g_filters_mutex);
    auto found = g_filters.find(handle);
    return found == g_filters.end() ? std::nullopt : std::optional<proto::ReadFilter>(found->second);
}

void forget_filter(HANDLE handle) {
    std::lock_guard lock(g_filters_mutex);
    g_filters.erase(handle);
}

// Asks the daemon about the log and stores one field of its answer.
BOOL query_log_info(HANDLE hEventLog, DWORD* out, std::uint32_t (proto::LogInfoReply::*field)() const) {
    // A null pointer, a bad handle and a failed call all return before *out is written, so the
    // caller's value changes only on success.
    if (!out)
        return eventlog::fail_with(ERROR_INVALID_PARAMETER);
    auto handle = eventlog::find_handle(hEventLog, HandleKind::Log);
    if (!handle)
        return eventlog::fail_with(ERROR_INVALID_HANDLE);
    proto::EventLogCall call;
    call.mutable_log_info()->set_handle(handle->id);
    proto::EventLogReply reply;
    // A broken connection is reported, not retried as in open_handle: the id belongs to this one
    // connection, so the caller has to open a new handle.
    DWORD error = client::call_subsystem(*handle->connection, call, reply);
    if (error != ERROR_SUCCESS)
        return eventlog::fail_with(error);
    *out = (reply.log_info().*field)();
    return TRUE;
}

} // namespace

extern "C" HANDLE OpenEventLogA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    HANDLE handle = eventlog::open_handle(lpUNCServerName, lpSourceName, HandleKind::Log);
    if (handle)
        eventlog::remember_opened(handle, lpUNCServerName, lpSourceName);
    return handle;
}

extern "C" BOOL CloseEventLog(HANDLE hEventLog) {
    forget_filter(hEventLog);
    eventlog::end_watches(hEventLog);
    return eventlog::close_handle(hEventLog, HandleKind::Log);
}

extern "C" BOOL NtsysSetEventLogFilter(HANDLE hEventLog, const NTSYS_EVENTLOG_FILTER* lpFilter) {
    if (!eventlog::find_handle(hEventLog, HandleKind::Log))
        return eventlog::fail_with(ERROR_INVALID_HANDLE);
    if (!lpFilter) {
        forget_filter(hEventLog);
        return TRUE;
    }
    if (((lpFilter->Fields & NTSYS_FILTER_SOURCE) && !lpFilter->Source) ||
        ((lpFilter->Fields & NTSYS_FILTER_USER) && !lpFilter->User) ||
        ((lpFilter->Fields & NTSYS_FILTER_COMPUTER) && !lpFilter->Computer))
        return eventlog::fail_with(ERROR_INVALID_PARAMETER);
    proto::ReadFilter filter;
    if (lpFilter->Fields & NTSYS_FILTER_SOURCE)
        filter.set_source(lpFilter->Source);
    if (lpFilter->Fields & NTSYS_FILTER_TYPE)
        filter.set_type(lpFilter->EventType);
    if (lpFilter->Fields & NTSYS_FILTER_EVENT_ID)
        filter.set_event_id(lpFilter->EventID);
    if (lpFilter->Fields & NTSYS_FILTER_WRITTEN_FROM)
        filter.set_written_from(lpFilter->WrittenFrom);
    if (lpFilter->Fields & NTSYS_FILTER_WRITTEN_TO)
        filter.set_written_to(lpFilter->WrittenTo);
    if (lpFilter->Fields & NTSYS_FILTER_TYPES)
        filter.set_types(lpFilter->EventTypes);
    if (lpFilter->Fields & NTSYS_FILTER_CATEGORY)
        filter.set_category(lpFilter->EventCategory);
    if (lpFilter->Fields & NTSYS_FILTER_USER)
        filter.set_user(lpFilter->User);
    if (lpFilter->Fields & NTSYS_FILTER_COMPUTER)
        filter.set_computer(lpFilter->Computer);
    std::lock_guard lock(g_filters_mutex);
    g_filters[hEventLog] = std::move(filter);
    return TRUE;
}

extern "C" BOOL ReadEventLogA(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset, LPVOID lpBuffer,
                              DWORD nNumberOfBytesToRead, DWORD* pnBytesRead,
                              DWORD* pnMinNumberOfBytesNeeded) {
    auto handle = eventlog::find_handle(hEventLog, HandleKind::Log);
    if (!handle)
        return eventlog::fail_with(ERROR_INVALID_HANDLE);
    if (!pnBytesRead || !pnMinNumberOfBytesNeeded || (!lpBuffer && nNumberOfBytesToRead > 0))
        return eventlog::fail_with(ERROR_INVALID_PARAMETER);
    *pnBytesRead = 0;
    *pnMinNumberOfBytesNeeded = 0;
    proto::EventLogCall call;
    auto* read = call.mutable_read_log();
    read->set_handle(handle->id);
    read->set_flags(dwReadFlags);
    read->set_record_offset(dwRecordOffset);
    read->set_buffer_size(nNumberOfBytesToRead);
    if (auto filter = filter_of(hEventLog))
        *read->mutable_filter() = std::move(*filter);
    proto::EventLogReply reply;
    DWORD error = client::call_subsystem(*handle->connection, call, reply);
    if (error == ERROR_INSUFFICIENT_BUFFER) {
        // The next record is more than the buffer holds, and no record is larger than a frame.
        DWORD needed = reply.read_log().min_bytes_needed();
        if (needed <= nNumberOfBytesToRead || needed > max_frame_size)
            return eventlog::fail_with(RPC_X_BAD_STUB_DATA);
        *pnMinNumberOfBytesNeeded = needed;
    }
    if (error != ERROR_SUCCESS)
        return eventlog::fail_with(error);
    const std::string& records = reply.read_log().records();
    // The daemon sends at least one whole record and never more than was asked for.
    if (records.size() > nNumberOfBytesToRead || !eventlog::sound_records(records))
        return eventlog::fail_with(RPC_X_BAD_STUB_DATA);
    std::memcpy(lpBuffer, records.data(), records.size());
    *pnBytesRead = static_cast<DWORD>(records.size());
    return TRUE;
}

extern "C" BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, DWORD* NumberOfRecords) {
    return query_log_info(hEventLog, NumberOfRecords, &proto::LogInfoReply::record_count);
}

extern "C" BOOL GetOldestEventLogRecord(HANDLE hEventLog, DWORD* OldestRecord) {
    return query_log_info(hEventLog, OldestRecord, &proto::LogInfoReply::oldest_record);
}
