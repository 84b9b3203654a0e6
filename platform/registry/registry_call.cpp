#include "registry/registry_call.h"

#include "registry/key_table.h"

#include <cstring>

namespace ntsys::client {

DWORD registry_call(proto::RegistryCall& call, proto::RegistryReply& reply) {
    return route_registry_call(call, reply);
}

LSTATUS copy_out(const std::string& bytes, std::uint32_t needed, LPBYTE buffer, LPDWORD size) {
    if (!size)
        return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD room = *size;
    *size = needed;
    if (!buffer)
        return ERROR_SUCCESS;
    if (room < needed)
        return ERROR_MORE_DATA;
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LSTATUS copy_name(const std::string& name, LPSTR buffer, LPDWORD count) {
    if (*count < name.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

} // namespace ntsys::client
