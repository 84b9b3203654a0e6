// What an ordinary program run as a service has beyond its process: the pipes of its standard
// output and error, the socket it may tell its readiness on, the cgroup of its run, and the state
// of its stop. Owned by its ServiceProcess; read and written on the event loop's thread and under the
// run lock (run_lock.h) where the launcher and the controls meet it.
#pragma once

#include "core/fd.h"
#include "daemon/scm/output_lines.h"
#include "daemon/scm/process_spawn.h"
#include "daemon/scm/process_watcher.h"
#include "daemon/scm/service_cgroups.h"

#include <ntsys/scm.h>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ntsys::daemon {

struct PlainParts {
    DWORD kind = 0;                        // NTSYS_PROGRAM_SIMPLE or NTSYS_PROGRAM_NOTIFY.
    Fd output;                             // Read end of its standard output, non-blocking.
    Fd errors;                             // Read end of its standard error, non-blocking.
    Fd notify;                             // Its notify socket, or invalid.
    std::string notify_address;            // NOTIFY_SOCKET's value ("@" for the abstract name).
    std::shared_ptr<ServiceCgroup> cgroup; // Its run's cgroup, or null without one.
    OutputLines output_lines;              // Splits and limits standard output.
    OutputLines error_lines;               // The same for standard error.
    bool own_account = true;               // It runs as the daemon's own user.
    uid_t uid = 0;                         // The user it runs as.
    // Under the run lock:
    bool stop_requested = false;              // A stop came: whatever end is STOPPED with 0.
    pid_t main_pid = 0;                       // MAINPID=, when the program named another.
    Fd main_pidfd;                            // That process's pidfd.
    std::unique_ptr<WatchedTimer> kill_timer; // SIGKILL for what is left after the stop's grace.
    std::unique_ptr<WatchedTimer> drop_timer; // Reports dropped lines once their second is over.
};

// The daemon's end of the pipes and socket, and what the child gets: its descriptors 1 and 2 and
// the variables (NOTIFY_SOCKET) to add to its environment.
struct PlainChildEnds {
    Fd output;
    Fd errors;
    std::vector<std::string> environment;
};
ErrorOr<PlainChildEnds> make_plain_parts(PlainParts& parts, DWORD kind, const std::string& service);

// Whether the process is one of the service's: in its cgroup, or without one the main process
// or one of its descendants.
bool belongs_to(const PlainParts& parts, pid_t main, pid_t pid);

// Ends every process of the run: the cgroup's at once, or without one the main process's group
// and its descendants.
void end_all_processes(const PlainParts& parts, pid_t main, int signal_number);

// The service account's user and groups: none for the daemon's own ("LocalSystem" or empty).
// A daemon that is not root can run services only as itself.
ErrorOr<std::optional<Account>> account_for(const std::string& object_name);

} // namespace ntsys::daemon
