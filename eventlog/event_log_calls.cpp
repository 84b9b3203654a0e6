/*
 * Builds the platform's table once, on the first call, and shares it.
 */
#include "event_log_calls.h"

const EventLogCalls& system_event_log_calls() {
    static const EventLogCalls calls = {RegisterEventSourceA, ReportEventA, DeregisterEventSource,
                                        GetLastError};
    return calls;
}
