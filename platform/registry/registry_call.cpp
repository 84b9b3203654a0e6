#include "registry/registry_call.h"

#include "registry/key_table.h"

#include <cstring>

namespace ntsys::client {

DWORD registry_call(proto::RegistryCall& call, proto::RegistryReply& reply) {
    DWORD error = route_registry_call(call, reply);
    // ERROR_MORE_DATA is this side's to give, from the sizes sent; from a daemon it would leave the
    // caller's size as it was, and a caller growing its buffer to it would ask for ever.
    return error == ERROR_MORE_DATA ? RPC_X_BAD_STUB_DATA : error;
}

LSTATUS copy_out(const std::string& bytes, std::uint32_t needed, LPBYTE buffer, LPDWORD size) {
    // Data is sent only when a buffer asked for it, and then all of it.
    if (needed > NTSYS_MAX_VALUE_SIZE || bytes.size() != (buffer ? needed : 0))
        return RPC_X_BAD_STUB_DATA;
    if (!size)
        return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD room = *size;
    *size = needed;
    if (!buffer)
        return ERROR_SUCCESS;
    if (room < needed)
        return ERROR_MORE_DATA;
    if (needed > 0)
        std::memcpy(buffer, bytes.data(), needed);
    return ERROR_SUCCESS;
}

bool sound_name(const std::string& name, std::size_t longest) {
    return name.size() <= longest && name.find('\0') == std::string::npos;
}

LSTATUS copy_name(const std::string& name, std::size_t longest, LPSTR buffer, LPDWORD count) {
    if (!sound_name(name, longest))
        return RPC_X_BAD_STUB_DATA;
    if (*count < name.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

} // namespace ntsys::client
