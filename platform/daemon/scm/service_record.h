// One service as the manager keeps it: its stored configuration and its live state.
#pragma once

#include "daemon/scm/out_of_line.h"

#include <ntsys/scm.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ntsys::daemon {

class ServiceProcess;

// How an ordinary Linux program runs as a service; kind 0 is a program on the dispatcher.
struct ProgramSettings {
    DWORD kind = NTSYS_PROGRAM_DISPATCHER;
    std::string working_folder;           // Empty: "/".
    std::vector<std::string> environment; // "NAME=value" over the daemon's environment.
    DWORD line_limit = 0;                 // Bytes of an output line kept; 0: the default.
    DWORD rate_limit = 0;                 // Output lines a second logged; 0: the default.
    DWORD open_files = 0;                 // Soft descriptor limit; 0: the daemon's at its start.

    bool plain() const { return kind != NTSYS_PROGRAM_DISPATCHER; }
    bool operator==(const ProgramSettings&) const = default;
};

constexpr DWORD default_line_limit = 2048;
constexpr DWORD default_rate_limit = 200;

struct FailureAction {
    DWORD type = SC_ACTION_NONE;
    DWORD delay_ms = 0;
    bool operator==(const FailureAction&) const = default;
};

// What to do when the service fails: the n-th failure takes the n-th action, the last repeating;
// the count starts again after reset_seconds without a failure (0: never).
struct FailureActions {
    DWORD reset_seconds = 0;
    std::vector<FailureAction> actions;
    bool operator==(const FailureActions&) const = default;
};

// The parts few services set are out of line, and the fields ordered without padding: the
// manager keeps one of these for every service.
struct ServiceConfig {
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start_type = SERVICE_DEMAND_START;
    DWORD error_control = SERVICE_ERROR_NORMAL;
    DWORD tag = 0;
    std::string binary_path;
    std::string start_name;
    std::string display_name;
    OutOfLine<std::string> group;
    OutOfLine<std::vector<std::string>> dependencies;
    OutOfLine<ProgramSettings> program; // Few services are ordinary programs or have failure actions.
    OutOfLine<FailureActions> failure;
    bool extras_stored = false; // The key holds program or failure values, which are then always written.
};

// The configuration and the handle count are the database's, under its lock; the status, the
// process and the crash count are the running state, under the run lock (run_lock.h).
struct ServiceRecord {
    std::string name;               // The key name, with the case it was created with; fixed.
    ServiceConfig config;           // What the registry holds for it.
    SERVICE_STATUS status{};        // The state last reported or decided.
    bool marked_for_delete = false; // Goes once stopped and its last handle is closed.
    bool removed = false; // Gone from the database; handles to it are stale. Written under both locks.
    std::shared_ptr<ServiceProcess> process; // The process it runs in, while it has one.
    unsigned open_handles = 0;               // Handles of all clients that name it.
    unsigned crashes = 0;                    // Times its process ended under it since the daemon started.
    unsigned failures = 0;                   // Failures counted for the failure actions.
    std::chrono::steady_clock::time_point last_failure; // When the last of them was.
    OutOfLine<std::string> status_text;                 // The program's last STATUS= text, while it runs.
};

} // namespace ntsys::daemon
