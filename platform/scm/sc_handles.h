// The process's table of SC_HANDLE values: each stands for a handle in one daemon, reached through
// one connection. Values are never reused, so a closed handle stays invalid.
#pragma once

#include "connection.h"

#include <ntsys/scm.h>

#include <memory>
#include <optional>

namespace ntsys::scm {

enum class HandleKind { Manager, Service };

struct ClientHandle {
    std::shared_ptr<client::Connection> connection; // The daemon that owns the handle.
    std::uint64_t id = 0;                           // The daemon's handle id.
    HandleKind kind = HandleKind::Manager;
};

SC_HANDLE add_handle(ClientHandle handle);
std::optional<ClientHandle> find_handle(SC_HANDLE value);
// Removes the value from the table and gives what it stood for.
std::optional<ClientHandle> take_handle(SC_HANDLE value);

} // namespace ntsys::scm
