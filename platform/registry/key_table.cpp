#include "registry/key_table.h"

#include "client/handle_table.h"
#include "client/subsystem_call.h"

#include <ntsys/registry.h>

#include <sys/types.h>

#include <optional>

namespace ntsys::client {

namespace {

constexpr std::uint64_t first_predefined = 0x80000000u;
constexpr std::uint64_t last_predefined = 0x80000003u;

bool is_predefined(std::uint64_t value) {
    return value >= first_predefined && value <= last_predefined;
}

enum class Home { local, remote };

// Far above the predefined roots, and apart for every process.
std::uintptr_t first_value_of(pid_t process) {
    return std::uintptr_t(process) << 40;
}

HandleTable<Home>& keys() {
    static HandleTable<Home> table(first_value_of);
    return table;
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
    case Body::kEnumValues:
        return f(*call.mutable_enum_values()), true;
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

// The key a call names. A local key counts only on the connection it was opened on: one from before
// the daemon went away, or a parent's in a forked child, names nothing now.
ErrorOr<RemoteHandle<Home>> key_named(std::uint64_t value, bool closing) {
    if (is_predefined(value))
        return RemoteHandle<Home>{TRY(local_connection()), value, Home::local};
    Error invalid = Error::from_win32(ERROR_INVALID_HANDLE, "no key " + std::to_string(value));
    auto key = closing ? keys().take(value) : keys().find(value);
    if (!key)
        return invalid;
    if (key->kind == Home::remote)
        return *std::move(key);
    auto local = local_connection();
    if (key->connection->broken() || local.is_error() || local.value() != key->connection)
        return invalid;
    return *std::move(key);
}

} // namespace

std::uint64_t add_remote_root(std::shared_ptr<Connection> connection, std::uint64_t root) {
    return keys().add({std::move(connection), root, Home::remote});
}

DWORD route_registry_call(proto::RegistryCall& call, proto::RegistryReply& reply) {
    std::uint64_t value = 0;
    with_body(call, [&value](auto& body) { value = body.key(); });
    bool closing = call.has_close_key();
    auto named = key_named(value, closing);
    if (named.is_error())
        return named.error().win32_code();
    std::optional<RemoteHandle<Home>> key = named.release_value();
    // A remote root stands for no handle there: closing it only lets go of the connection.
    if (closing && key->kind == Home::remote && is_predefined(key->id)) {
        reply.mutable_close_key();
        return ERROR_SUCCESS;
    }
    with_body(call, [&key](auto& body) { body.set_key(key->id); });
    DWORD error = call_subsystem(*key->connection, std::move(call), reply);
    std::uint64_t opened = 0;
    if (error == ERROR_SUCCESS && opened_handle(reply, opened))
        set_opened_handle(reply, keys().add({key->connection, opened, key->kind}));
    return error;
}

} // namespace ntsys::client
