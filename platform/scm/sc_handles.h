// The process's table of SC_HANDLE values: each stands for a handle in one daemon, reached through
// one connection. Values are never reused, so a closed handle stays invalid.
#pragma once

#include "client/daemon_connection.h"
#include "client/handle_table.h"

#include <ntsys/scm.h>

#include <memory>
#include <optional>

namespace ntsys::scm {

enum class HandleKind { Manager, Service };

using ClientHandle = client::RemoteHandle<HandleKind>;

SC_HANDLE add_handle(ClientHandle handle);
std::optional<ClientHandle> find_handle(SC_HANDLE value);
// Puts the handle in the place of a value still open; false when it is not.
bool replace_handle(SC_HANDLE value, ClientHandle handle);
// Removes the value from the table and gives what it stood for.
std::optional<ClientHandle> take_handle(SC_HANDLE value);

} // namespace ntsys::scm
