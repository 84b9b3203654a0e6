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

// The configuration and the handle count are the database's, under its lock; the status, the
// process and the crash count are the running state, under the run lock (run_lock.h).
struct ServiceRecord {
    std::string name;                        // The key name, with the case it was created with; fixed.
    ServiceConfig config;                    // What the registry holds for it.
    SERVICE_STATUS status{};                 // The state last reported or decided.
    std::shared_ptr<ServiceProcess> process; // The process it runs in, while it has one.
    unsigned open_handles = 0;               // Handles of all clients that name it.
    unsigned crashes = 0;                    // Times its process ended under it since the daemon started.
    bool marked_for_delete = false;          // Goes once stopped and its last handle is closed.
    bool removed = false; // Gone from the database; handles to it are stale. Written under both locks.
};

} // namespace ntsys::daemon
