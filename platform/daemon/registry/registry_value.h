// A registry value as the daemon keeps it.
#pragma once

#include <ntsys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace ntsys::daemon {

// A value as the registry stores it: its type (REG_SZ, ...) and its bytes exactly as set.
struct RegistryValue {
    DWORD type = 0;
    std::string data;
};

struct NamedRegistryValue {
    std::string name;
    RegistryValue value;
};

// The number a REG_DWORD value holds; none for another type or for other than four bytes.
std::optional<DWORD> dword_of(DWORD type, std::string_view data);
inline std::optional<DWORD> dword_of(const RegistryValue& value) {
    return dword_of(value.type, value.data);
}
// A REG_DWORD value of the number, little-endian as the API hands it out.
RegistryValue dword_value(DWORD number);

} // namespace ntsys::daemon
