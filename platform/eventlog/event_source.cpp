// Writing entries: RegisterEventSourceA, ReportEventA, DeregisterEventSource.
#include "eventlog/event_handles.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <ctime>

using namespace ntsys;
using eventlog::HandleKind;

// The handle is of the Source kind, so ReadEventLogA and CloseEventLog refuse it with
// ERROR_INVALID_HANDLE.
extern "C" HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    return eventlog::open_handle(lpUNCServerName, lpSourceName, HandleKind::Source);
}

extern "C" BOOL DeregisterEventSource(HANDLE hEventLog) {
    return eventlog::close_handle(hEventLog, HandleKind::Source);
}

extern "C" BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID,
                             WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
    auto handle = eventlog::find_handle(hEventLog, HandleKind::Source);
    if (!handle)
        return eventlog::fail_with(ERROR_INVALID_HANDLE);
    // A null array is accepted as long as its count is 0.
    if ((wNumStrings > 0 && !lpStrings) || (dwDataSize > 0 && !lpRawData))
        return eventlog::fail_with(ERROR_INVALID_PARAMETER);
    // The writer's user is the connection's, so a SID passed here is not taken on its word.
    proto::EventLogCall call;
    auto* report = call.mutable_report_event();
    report->set_handle(handle->id);
    report->set_type(wType);
    report->set_category(wCategory);
    report->set_event_id(dwEventID);
    // The time is taken here, before the call, in whole seconds and cut to 32 bits.
    report->set_time_generated(static_cast<std::uint32_t>(std::time(nullptr)));
    // A null string ends the call before anything is sent: with three strings and the second null,
    // the daemon hears nothing, not even the first.
    for (WORD i = 0; i < wNumStrings; ++i) {
        if (!lpStrings[i])
            return eventlog::fail_with(ERROR_INVALID_PARAMETER);
        report->add_strings(lpStrings[i]);
    }
    // Raw data goes by its length and may contain zero bytes, whereas each string ends at its
    // first one.
    if (dwDataSize > 0)
        report->set_data(static_cast<const char*>(lpRawData), dwDataSize);
    proto::EventLogReply reply;
    DWORD error = client::call_subsystem(*handle->connection, call, reply);
    return error == ERROR_SUCCESS ? TRUE : eventlog::fail_with(error);
}
