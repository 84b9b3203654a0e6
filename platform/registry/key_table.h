// The process's registry keys: an HKEY other than a predefined root is a value of one table, standing
// for a key handle in the daemon of one computer, reached through one connection.
#pragma once

#include "client/daemon_connection.h"
#include "proto/ntsys.pb.h"

#include <cstdint>
#include <memory>

namespace ntsys::client {

// Sends a registry call to the daemon that holds its key, translating key values on the way; a key
// opened or created comes back as a new value of the table. An unknown value gives
// ERROR_INVALID_HANDLE without a call, and so does a local key of an earlier connection.
DWORD route_registry_call(proto::RegistryCall& call, proto::RegistryReply& reply);

// A value for a predefined root on another computer's connection.
std::uint64_t add_remote_root(std::shared_ptr<Connection> connection, std::uint64_t root);

} // namespace ntsys::client
