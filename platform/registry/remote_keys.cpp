#include "remote_keys.h"

#include "handle_table.h"
#include "subsystem_call.h"

#include <ntsys/registry.h>

#include <functional>

namespace ntsys::client {

namespace {

// Values far above any id a daemon gives, so they never pass for a key of this computer.
constexpr std::uint64_t first_remote_value = std::uint64_t(1) << 62;
constexpr std::uint64_t first_predefined = 0x80000000u;
constexpr std::uint64_t last_predefined = 0x80000003u;

HandleTable<bool>& remote_keys() {
    static HandleTable<bool> table(first_remote_value);
    return table;
}

bool is_remote_value(std::uint64_t value) {
    return value >= first_remote_value;
}

// Calls the function with the call's body, which names its key in `key` whatever its kind.
template <typename F> bool with_body(proto::RegistryCall& call, F&& f) {
    using Body = proto::RegistryCall;
    switch (call.body_case()) {
    case Body::kCreateKey:
        return f(*call.mutable_create_key()), true;
    case Body::kOpenKey:
        return f(*call.mutable_open_key()), true;
    case Body::kCloseKey:
        return f(*call.mutable_close_key()), true;
    case Body::kFlushKey:
        return f(*call.mutable_flush_key()), true;
    case Body::kDeleteKey:
        return f(*call.mutable_delete_key()), true;
    case Body::kSetValue:
        return f(*call.mutable_set_value()), true;
    case Body::kQueryValue:
        return f(*call.mutable_query_value()), true;
    case Body::kDeleteValue:
        return f(*call.mutable_delete_value()), true;
    case Body::kEnumKey:
        return f(*call.mutable_enum_key()), true;
    case Body::kEnumValue:
        return f(*call.mutable_enum_value()), true;
    case Body::BODY_NOT_SET:
        break;
    }
    return false;
}

// The opened key's id in a reply, when the reply opened one.
std::uint64_t* opened_handle(proto::RegistryReply& reply, std::uint64_t& storage) {
    if (reply.has_open_key())
        storage = reply.open_key().handle();
    else if (reply.has_create_key())
        storage = reply.create_key().handle();
    else
        return nullptr;
    return &storage;
}

void set_opened_handle(proto::RegistryReply& reply, std::uint64_t value) {
    if (reply.has_open_key())
        reply.mutable_open_key()->set_handle(value);
    else
        reply.mutable_create_key()->set_handle(value);
}

} // namespace

std::uint64_t add_remote_root(std::shared_ptr<Connection> connection, std::uint64_t root) {
    return remote_keys().add({std::move(connection), root, true});
}

DWORD route_registry_call(
    proto::RegistryCall& call, proto::RegistryReply& reply,
    const std::function<DWORD(proto::RegistryCall&, proto::RegistryReply&)>& local_call) {
    std::uint64_t value = 0;
    with_body(call, [&value](auto& body) { value = body.key(); });
    if (!is_remote_value(value))
        return local_call(call, reply);
    bool closing = call.has_close_key();
    auto key = closing ? remote_keys().take(value) : remote_keys().find(value);
    if (!key)
        return ERROR_INVALID_HANDLE;
    // A root stands for no handle there: closing it only lets go of the connection.
    if (closing && key->id >= first_predefined && key->id <= last_predefined) {
        reply.mutable_close_key();
        return ERROR_SUCCESS;
    }
    with_body(call, [&key](auto& body) { body.set_key(key->id); });
    DWORD error = call_subsystem(*key->connection, std::move(call), reply);
    std::uint64_t opened = 0;
    if (error == ERROR_SUCCESS && opened_handle(reply, opened))
        set_opened_handle(reply, remote_keys().add({key->connection, opened, true}));
    return error;
}

} // namespace ntsys::client
