// Starts the daemon of a root when none answers, under a lock so two clients never start two.
#pragma once

#include <ntsys/types.h>

#include <string>

namespace ntsys::client {

// Where ntsysd is: $NTSYS_DAEMON, beside libntsys, in ../bin from it, or on PATH.
std::string daemon_program();

// Returns ERROR_SUCCESS once the root's socket answers (the daemon says so on a pipe handed to it),
// RPC_S_SERVER_UNAVAILABLE when it failed to start or did not within 10 s.
DWORD start_daemon(const std::string& root);

} // namespace ntsys::client
