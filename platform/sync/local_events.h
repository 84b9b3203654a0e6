// Events of this process (CreateEventA): kept here, not in the daemon, since no other process can
// name them. WaitForSingleObject and CloseHandle look here before they ask the daemon.
#pragma once

#include <ntsys/types.h>

#include <optional>

namespace ntsys::sync {

// True when the handle is one of this process's events.
bool is_local_event(HANDLE handle);
// WAIT_OBJECT_0 once set, WAIT_TIMEOUT when the time passed first, WAIT_FAILED for a closed event.
DWORD wait_local_event(HANDLE handle, DWORD milliseconds);
// False when the handle is no event of this process.
bool close_local_event(HANDLE handle);

} // namespace ntsys::sync
