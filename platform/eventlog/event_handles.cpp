#include "eventlog/event_handles.h"

#include <ntsys/kernel.h>

namespace ntsys::eventlog {

namespace {

// Values start well above the small integers that uninitialised handles tend to hold.
client::HandleTable<HandleKind> g_handles(0x4e10000);

} // namespace

HANDLE add_handle(EventHandle handle) {
    return reinterpret_cast<HANDLE>(g_handles.add(std::move(handle)));
}

std::optional<EventHandle> find_handle(HANDLE handle, HandleKind kind) {
    return g_handles.find(reinterpret_cast<std::uintptr_t>(handle), kind);
}

std::optional<EventHandle> take_handle(HANDLE handle, HandleKind kind) {
    return g_handles.take(reinterpret_cast<std::uintptr_t>(handle), kind);
}

namespace {

// One attempt at opening a handle; RPC_S_CALL_FAILED when the connection turned out to be broken.
DWORD try_open(LPCSTR server, LPCSTR name, HandleKind kind, EventHandle& opened) {
    auto connection = client::connection_for(server);
    if (connection.is_error())
        return connection.error().win32_code();
    opened.connection = connection.release_value();
    proto::EventLogCall call;
    if (kind == HandleKind::Source)
        call.mutable_register_source()->set_source(name);
    else
        call.mutable_open_log()->set_name(name);
    proto::EventLogReply reply;
    DWORD error = client::call_subsystem(*opened.connection, call, reply);
    opened.kind = kind;
    opened.id = reply.handle().handle();
    return error;
}

} // namespace

HANDLE open_handle(LPCSTR server, LPCSTR name, HandleKind kind) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EventHandle opened;
    DWORD error = try_open(server, name, kind, opened);
    // A daemon that restarted since the last call left a broken connection; opening holds no state
    // yet, so one more try on a fresh connection is safe.
    if (error == RPC_S_CALL_FAILED && !(opened.connection && opened.connection->timed_out()))
        error = try_open(server, name, kind, opened);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return add_handle(std::move(opened));
}

BOOL close_handle(HANDLE handle, HandleKind kind) {
    auto taken = take_handle(handle, kind);
    if (!taken)
        return fail_with(ERROR_INVALID_HANDLE);
    proto::EventLogCall call;
    call.mutable_close_handle()->set_handle(taken->id);
    proto::EventLogReply reply;
    DWORD error = client::call_subsystem(*taken->connection, call, reply);
    return error == ERROR_SUCCESS ? TRUE : fail_with(error);
}

BOOL fail_with(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace ntsys::eventlog
