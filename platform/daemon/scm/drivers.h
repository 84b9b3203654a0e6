// This computer's drivers: loaded kernel modules and registered file systems, read from /proc each
// time they are asked for, so their state is always the real one.
#pragma once

#include "daemon/scm/service_record.h"

#include <optional>
#include <string>
#include <vector>

namespace ntsys::daemon {

struct DriverEntry {
    std::string name;     // Module or file system name.
    ServiceConfig config; // Type, start type and, for modules, the module file.
    SERVICE_STATUS status{};
};

// Sorted by name, ignoring case; a file system that is also a module is listed once, as a file system.
std::vector<DriverEntry> list_drivers();
std::optional<DriverEntry> find_driver(const std::string& name);

} // namespace ntsys::daemon
