// One call of the service API to the daemon, with the Windows last-error convention.
#pragma once

#include "scm/sc_handles.h"

#include <ntsys/scm.h>

namespace ntsys::scm {

// Sets the last error and gives FALSE, for the API's failure returns.
BOOL fail(DWORD error);

// Sends the call; on failure the last error is set and the result is the Win32 code.
DWORD call_scm(client::Connection& connection, const proto::ScmCall& body, proto::ScmReply& reply);

// The same, leaving the whole answer in the caller's Reply, which may live on an arena.
DWORD call_scm_into(client::Connection& connection, const proto::ScmCall& body, proto::Reply& answer);

// The handle of the kind asked for, opened on the daemon if it was opened from a look; nothing, with
// the last error set, when it is not one or cannot be opened.
std::optional<ClientHandle> handle_of(SC_HANDLE value, HandleKind kind);

// The service's status as the daemon has it, the program's STATUS= text with it; the Win32 code.
DWORD query_status(SC_HANDLE hService, const void* out_pointer, proto::ScmReply& reply);

// A SERVICE_STATUS from its message.
void copy_status(const proto::ScmStatus& from, SERVICE_STATUS& to);

} // namespace ntsys::scm
