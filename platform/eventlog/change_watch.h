// NotifyChangeEventLog's side in the library: a thread per watch that asks the daemon to wait for
// the log to change and sets the caller's event when it does.
#pragma once

#include <ntsys/types.h>

#include <optional>
#include <string>

namespace ntsys::eventlog {

// What OpenEventLogA was given, so that a watch can open the same log on a connection of its own.
void remember_opened(HANDLE log, LPCSTR server, LPCSTR name);
// The name OpenEventLogA was given for the log handle, if it is one.
std::optional<std::string> opened_name(HANDLE log);
// Starts a watch that sets the event on every change of the log; FALSE with the last error.
BOOL start_watch(HANDLE log, HANDLE event);
// Ends the log's watches and forgets what it was opened with; waits for their threads.
void end_watches(HANDLE log);

} // namespace ntsys::eventlog
