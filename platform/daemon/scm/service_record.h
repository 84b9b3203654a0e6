// One service as the manager keeps it: its stored configuration and its live state.
#pragma once

#include <ntsys/scm.h>

#include <memory>
#include <string>
#include <vector>

namespace ntsys::daemon {

class ServiceProcess;

struct ServiceConfig {
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start_type = SERVICE_DEMAND_START;
    DWORD error_control = SERVICE_ERROR_NORMAL;
    std::string binary_path;
    std::string group;
    DWORD tag = 0;
    std::vector<std::string> dependencies;
    std::string start_name;
    std::string display_name;
};

// Guarded by the service manager's shared lock (scm_lock.h), like everything that changes while services run.
struct ServiceRecord {
    std::string name;                        // The key name, with the case it was created with.
    ServiceConfig config;                    // What the registry holds for it.
    SERVICE_STATUS status{};                 // The state last reported or decided.
    std::shared_ptr<ServiceProcess> process; // The process it runs in, while it has one.
    unsigned open_handles = 0;               // Handles of all clients that name it.
    unsigned crashes = 0;                    // Times its process ended under it since the daemon started.
    bool marked_for_delete = false;          // Goes once stopped and its last handle is closed.
    bool removed = false;                    // Gone from the database; handles to it are stale.
};

} // namespace ntsys::daemon
