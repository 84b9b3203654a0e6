// The one way the manager starts a service's program, whatever kind of service it is. The child
// shares the daemon's memory until it execs (clone with CLONE_VM and CLONE_VFORK), so nothing of
// the daemon is copied however big it is, and it does the service's own steps (cgroup, limits,
// account and groups, working folder, descriptors, signals) with raw system calls before exec.
#pragma once

#include "core/error.h"
#include "core/fd.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ntsys::daemon {

// A Linux account a service runs as.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // Its supplementary groups.
    std::string name;
    std::string home;
};

struct SpawnPlan {
    std::string program;               // The file to exec.
    std::vector<std::string> argv;     // argv[0] first.
    std::vector<std::string> env;      // "NAME=value" entries, the whole environment.
    std::string working_folder = "/";  // Entered as the account, after the change of user.
    std::optional<Account> account;    // Absent: the daemon's own.
    std::vector<int> descriptors;      // The daemon's descriptor for the child's 0, 1, 2, ...; -1: /dev/null.
    int cgroup_procs = -1;             // An open cgroup.procs the child joins first, or -1.
    unsigned long open_file_limit = 0; // Soft RLIMIT_NOFILE; 0: the daemon's own at its start.
    bool die_with_daemon = true;       // SIGKILL when the thread that spawned it ends.
};

struct Spawned {
    pid_t pid = -1;
    Fd pidfd; // Readable once the process has ended.
};

// Spawns and returns once the program runs (its exec succeeded) or failed to start; a step that
// failed gives its errno, and ENOEXEC gives ERROR_BAD_EXE_FORMAT. Call from the thread whose end
// may end the children (die_with_daemon).
ErrorOr<Spawned> spawn_process(const SpawnPlan& plan);

// A spawned child has been waited for: its id may be another process's from now on.
void forget_child(pid_t pid);
// Reaps the ended processes that became the daemon's as orphans (it is their subreaper), never
// one that spawn_process made, whose owner waits for it.
void reap_adopted_children();

// The soft descriptor limit the daemon was started with, before it raised its own.
unsigned long original_open_file_limit();

} // namespace ntsys::daemon
