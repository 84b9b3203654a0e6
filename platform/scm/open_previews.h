// Opens answered from one look at the manager. After an enumeration, an open of a listed service
// opens it and asks the daemon, in the same call, what opening each listed service from it on with
// that access would give and each configuration the handle could read; the opens and queries that
// follow are answered from that while it is fresh, and a handle so opened is opened on the daemon
// only when a call needs it, where every right is checked as for any handle.
#pragma once

#include "scm/sc_handles.h"

#include "proto/ntsys.pb.h"

#include <chrono>
#include <optional>

namespace ntsys::scm {

// How long a look stays fresh; any change through its connection ends it sooner.
inline constexpr std::chrono::seconds preview_freshness{2};

// The services an enumeration on the manager listed; a first page starts the list anew.
void note_listed(SC_HANDLE manager, const ClientHandle& handle, const proto::ScmEnumReply& services,
                 bool first_page);

// OpenServiceA from a fresh look: the handle, or null with the last error set. Nothing when only the
// daemon can say.
std::optional<SC_HANDLE> open_from_preview(SC_HANDLE manager, const ClientHandle& handle, const char* name,
                                           DWORD access);

// The configuration of a handle opened from a look, while the look is fresh and the handle may read it.
std::optional<proto::ScmConfig> previewed_config(SC_HANDLE service);

// The handle as the daemon knows it: one opened from a look is opened there now. Nothing, with the
// last error set, when that fails.
std::optional<ClientHandle> opened_on_daemon(SC_HANDLE value, ClientHandle handle);

// Closes a service handle taken from the table, whether or not it was ever opened on the daemon.
BOOL close_service_handle(SC_HANDLE value, const ClientHandle& handle);

// Before a manager closes: what was opened from its looks is opened on the daemon, which needs the
// manager for that, and its list goes.
void forget_manager(SC_HANDLE manager);

} // namespace ntsys::scm
