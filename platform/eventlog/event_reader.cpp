// Reading a log: OpenEventLogA, ReadEventLogA, GetNumberOfEventLogRecords, GetOldestEventLogRecord,
// CloseEventLog.
#include "event_handles.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <cstring>

using namespace ntsys;
using eventlog::HandleKind;

namespace {

// Asks the daemon about the log and stores one field of its answer.
BOOL query_log_info(HANDLE hEventLog, DWORD* out, std::uint32_t (proto::LogInfoReply::*field)() const) {
    if (!out)
        return eventlog::fail_with(ERROR_INVALID_PARAMETER);
    auto handle = eventlog::find_handle(hEventLog, HandleKind::Log);
    if (!handle)
        return eventlog::fail_with(ERROR_INVALID_HANDLE);
    proto::EventLogCall call;
    call.mutable_log_info()->set_handle(handle->id);
    proto::EventLogReply reply;
    DWORD error = eventlog::call_eventlog(*handle->connection, call, reply);
    if (error != ERROR_SUCCESS)
        return eventlog::fail_with(error);
    *out = (reply.log_info().*field)();
    return TRUE;
}

} // namespace

extern "C" HANDLE OpenEventLogA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    return eventlog::open_handle(lpUNCServerName, lpSourceName, HandleKind::Log);
}

extern "C" BOOL CloseEventLog(HANDLE hEventLog) {
    return eventlog::close_handle(hEventLog, HandleKind::Log);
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
    proto::EventLogReply reply;
    DWORD error = eventlog::call_eventlog(*handle->connection, call, reply);
    if (error == ERROR_INSUFFICIENT_BUFFER)
        *pnMinNumberOfBytesNeeded = reply.read_log().min_bytes_needed();
    if (error != ERROR_SUCCESS)
        return eventlog::fail_with(error);
    const std::string& records = reply.read_log().records();
    // The daemon never sends more than was asked for; a reply that does is not trusted.
    if (records.size() > nNumberOfBytesToRead)
        return eventlog::fail_with(RPC_S_CALL_FAILED);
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
