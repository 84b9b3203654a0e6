// The client side of event log handles: each HANDLE the API gives out stands for a daemon handle
// on one connection. Unknown values are recognised, so a stale or made-up handle gives
// ERROR_INVALID_HANDLE instead of a crash.
#pragma once

#include "client/daemon_connection.h"
#include "client/handle_table.h"
#include "client/subsystem_call.h"

#include <ntsys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ntsys::eventlog {

enum class HandleKind { Source, Log };

using EventHandle = client::RemoteHandle<HandleKind>;

HANDLE add_handle(EventHandle handle);
// The handle when it is known and of that kind; empty otherwise.
std::optional<EventHandle> find_handle(HANDLE handle, HandleKind kind);
// Forgets the handle and gives it back; empty when it is unknown or of another kind.
std::optional<EventHandle> take_handle(HANDLE handle, HandleKind kind);

// Opens a source (RegisterEventSourceA) or log (OpenEventLogA) handle on the named computer; null
// with the last error set.
HANDLE open_handle(LPCSTR server, LPCSTR name, HandleKind kind);
// Closes it in the daemon and forgets it; FALSE with the last error for an unknown handle.
BOOL close_handle(HANDLE handle, HandleKind kind);

// Sets the last error and returns FALSE, for the API's failure paths.
BOOL fail_with(DWORD error);

} // namespace ntsys::eventlog
