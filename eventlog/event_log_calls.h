// The event log functions AppEventLog calls, gathered so that a test can stand in for the system.
#pragma once

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

struct EventLogCalls {
    HANDLE (*register_event_source)(LPCSTR server, LPCSTR source);
    BOOL(*report_event)
    (HANDLE log, WORD type, WORD category, DWORD id, PSID user, WORD string_count, DWORD data_size,
     LPCSTR* strings, LPVOID data);
    BOOL (*deregister_event_source)(HANDLE log);
    DWORD (*get_last_error)();
};

// The platform's own functions.
const EventLogCalls& system_event_log_calls();
