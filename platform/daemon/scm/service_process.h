// A service program that ntsysd started: its process, the control channel it inherited, and what
// it has told the manager so far.
#pragma once

#include "core/error.h"
#include "core/fd.h"
#include "daemon/scm/plain_process.h"
#include "daemon/scm/process_spawn.h"
#include "daemon/scm/process_watcher.h"
#include "daemon/scm/service_record.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ntsys::daemon {

// The variables that make up a desktop session.
bool is_display_variable(std::string_view entry);

// The variable that tells the dispatcher which descriptor is its channel.
constexpr const char* service_channel_variable = "NTSYS_SERVICE_CHANNEL";

struct SpawnRequest {
    std::string program_file;              // The resolved program file.
    std::vector<std::string> argv;         // argv[0] is the program as the command line wrote it.
    std::string command_line;              // The whole ImagePath, as the program's own command line.
    bool interactive = false;              // Whether the desktop's display variables pass through.
    std::vector<std::string> display;      // The starter's display variables; else the daemon's own.
    std::string root;                      // The instance the service should talk to.
    std::string service;                   // The service's name.
    ProgramSettings program;               // How an ordinary program runs; kind 0 for the dispatcher's.
    std::optional<Account> account;        // The account to run as, or the daemon's own.
    std::shared_ptr<ServiceCgroup> cgroup; // An ordinary program's run's cgroup, made before, or null.
};

class ServiceProcess {
  public:
    static ErrorOr<std::shared_ptr<ServiceProcess>> spawn(const SpawnRequest& request);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return m_pid; }
    int channel() const { return m_channel.get(); }
    int pidfd() const { return m_pidfd.get(); }

    // Safe from any thread; frames never interleave.
    ErrorOr<void> send(const proto::ServiceChannelToService& message);
    // Reads what the channel holds, at most about `budget` bytes, without waiting, and adds the
    // messages completed to `messages`; an error once the channel has ended or carried no frame.
    // Those added count also then. On the event loop's thread only.
    ErrorOr<void> receive_ready(std::vector<proto::ServiceChannelToManager>& messages, size_t budget);
    // Through the pidfd, so a reused process number is never hit.
    void signal(int signal_number);
    // Waits for the ended process; its wait status.
    int reap();
    // The wait status if it has ended, without waiting.
    std::optional<int> reap_if_ended();

    // An ordinary program's parts; null for a program on the dispatcher.
    std::unique_ptr<PlainParts> plain;
    // SIGKILL for a dispatcher's process that has reported its last service stopped and not ended.
    std::unique_ptr<WatchedTimer> linger_timer;

    // Set once, right after the start: what it runs, and whether share-process services may join it.
    std::string image_path;
    bool shared = false;

    // Guarded by the run lock (run_lock.h).
    bool ready = false;                                         // The dispatcher has connected.
    std::vector<std::string> names;                             // The services its table holds.
    std::map<std::string, DWORD> main_started;                  // Service name -> error of its start.
    std::set<std::uint64_t> awaited;                            // Serials of controls a caller waits on.
    std::map<std::uint64_t, proto::ChannelControlDone> answers; // Awaited serial -> the handler's answer.
    bool exited = false;                                        // The process has ended and been reaped.
    // The services started in it; cleared when it ends, which breaks the cycle with their records.
    std::vector<std::shared_ptr<ServiceRecord>> services;

  private:
    ServiceProcess(pid_t pid, Fd channel, Fd pidfd)
        : m_pid(pid), m_channel(std::move(channel)), m_pidfd(std::move(pidfd)) {}
    static ErrorOr<std::shared_ptr<ServiceProcess>> spawn_dispatcher(const SpawnRequest& request,
                                                                     SpawnPlan& plan);
    static ErrorOr<std::shared_ptr<ServiceProcess>> spawn_plain(const SpawnRequest& request, SpawnPlan& plan);

    pid_t m_pid;             // The service process.
    Fd m_channel;            // The manager's end of the control channel.
    Fd m_pidfd;              // Becomes readable when the process ends.
    std::mutex m_send_mutex; // One frame at a time on the channel.
    std::string m_received;  // Bytes read from the channel that make no whole frame yet.
    bool m_reaped = false;   // Whether the process has been waited for.
};

} // namespace ntsys::daemon
