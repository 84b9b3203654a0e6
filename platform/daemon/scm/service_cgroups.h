// Where an ordinary program's processes are kept track of: a cgroup v2 of its own for each run,
// below a folder of this instance in the daemon's own cgroup. The cgroup v2 hierarchy is found
// through /proc/self/mountinfo, since it need not be mounted at /sys/fs/cgroup. Without one that
// the daemon may write, runs have no cgroup (see ProcessGroupTrack in plain_process.h).
#pragma once

#include "core/error.h"
#include "core/fd.h"

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ntsys::daemon {

// One run's cgroup: made before the program starts, removed once it is empty.
class ServiceCgroup {
  public:
    ServiceCgroup(std::string path, Fd procs) : m_path(std::move(path)), m_procs(std::move(procs)) {}
    ~ServiceCgroup();
    ServiceCgroup(const ServiceCgroup&) = delete;
    ServiceCgroup& operator=(const ServiceCgroup&) = delete;

    // Its cgroup.procs, for the child to join before exec.
    int procs_fd() const { return m_procs.get(); }
    // The path as /proc/PID/cgroup names it.
    const std::string& name() const { return m_name; }
    void set_name(std::string name) { m_name = std::move(name); }
    const std::string& path() const { return m_path; }

    std::vector<pid_t> processes() const;
    bool contains(pid_t pid) const;
    void signal_all(int signal_number) const;
    // SIGKILL to every process in it at once, also to those forked meanwhile.
    void kill_all() const;
    bool populated() const;

  private:
    std::string m_path; // In the cgroup file system.
    std::string m_name; // Below the hierarchy's root.
    Fd m_procs;         // Its cgroup.procs, open for writing.
};

class ServiceCgroups {
  public:
    // The instance's folder of cgroups, for the root; none when no writable cgroup v2 is found or
    // when disabled (the daemon's option).
    static std::unique_ptr<ServiceCgroups> find(const std::string& root);
    ~ServiceCgroups();
    ServiceCgroups(const ServiceCgroups&) = delete;
    ServiceCgroups& operator=(const ServiceCgroups&) = delete;

    // Ends every process left in the instance's cgroups by a daemon that was killed, and removes
    // them: only this instance's folder is touched.
    void end_leftovers();
    // A run's cgroup, named by its number.
    ErrorOr<std::unique_ptr<ServiceCgroup>> make();
    // Makes the next run's cgroup ahead, off the start's path.
    void make_spare();
    const std::string& folder() const { return m_folder; }

  private:
    ErrorOr<std::unique_ptr<ServiceCgroup>> make_new();

    ServiceCgroups(std::string folder, std::string name)
        : m_folder(std::move(folder)), m_name(std::move(name)) {}

    std::string m_folder;       // The instance's folder in the cgroup file system.
    std::string m_name;         // The same below the hierarchy's root.
    std::mutex m_mutex;         // Guards m_serial and m_spare: starts make cgroups on their callers' threads.
    unsigned long m_serial = 0; // Numbers the runs' cgroups.
    std::unique_ptr<ServiceCgroup> m_spare; // The next run's, made ahead, or null.
};

// The cgroup v2 path of a process (the "0::" line of /proc/PID/cgroup), if it has one.
std::optional<std::string> cgroup_of(pid_t pid);

} // namespace ntsys::daemon
