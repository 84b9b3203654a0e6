// This process's connections to other computers: one per computer and settings, shared by every
// handle made on it, and closed (with its remote shell) a while after the last handle let go of it.
#pragma once

#include "client/daemon_connection.h"

#include <string>

namespace ntsys::client {

// The connection to the named computer (a name without "\\"), made through the remote shell when
// there is none or it broke. Fails within the connect timeout: ERROR_BAD_NETPATH for a name that
// cannot be reached by any target, else what the shell's failure means.
ErrorOr<std::shared_ptr<Connection>> remote_connection(const std::string& name);
// A new connection to the computer for the caller alone, never shared or kept: for calls that hold
// their connection for long (a watch of a log), which would hold up every other call on a shared one.
ErrorOr<std::shared_ptr<Connection>> own_remote_connection(const std::string& name);

} // namespace ntsys::client
