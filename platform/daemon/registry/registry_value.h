// A registry value as the daemon keeps it.
#pragma once

#include <ntsys/types.h>

#include <string>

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

} // namespace ntsys::daemon
