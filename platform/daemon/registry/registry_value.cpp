/*
 * Converts between a number and the four raw bytes a REG_DWORD value keeps, copying with memcpy
 * because a string's bytes need not be aligned for a DWORD.
 */
#include "daemon/registry/registry_value.h"

#include <ntsys/registry.h>

#include <cstring>

namespace ntsys::daemon {

std::optional<DWORD> dword_of(DWORD type, std::string_view data) {
    if (type != REG_DWORD || data.size() != sizeof(DWORD))
        return std::nullopt;
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    return number;
}

RegistryValue dword_value(DWORD number) {
    std::string data(sizeof number, '\0');
    std::memcpy(data.data(), &number, sizeof number);
    return {REG_DWORD, std::move(data)};
}

} // namespace ntsys::daemon
