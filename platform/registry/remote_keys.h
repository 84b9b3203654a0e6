// Keys of another computer's registry: RegConnectRegistryA gives a value that stands for a root on
// that computer's connection, and every key opened below it is kept on that connection too.
#pragma once

#include "connection.h"
#include "ntsys.pb.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ntsys::client {

// Sends a registry call to the daemon that holds its key, translating key values on the way; a key
// opened or created on another computer comes back as a value of this table.
DWORD route_registry_call(
    proto::RegistryCall& call, proto::RegistryReply& reply,
    const std::function<DWORD(proto::RegistryCall&, proto::RegistryReply&)>& local_call);

// A value for a predefined root on another computer's connection.
std::uint64_t add_remote_root(std::shared_ptr<Connection> connection, std::uint64_t root);

} // namespace ntsys::client
