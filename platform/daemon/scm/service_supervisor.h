// The supervisor: the service processes that run, watched on the daemon's event loop, the controls
// sent to them and the stop of them all when the daemon ends. It owns the run lock (run_lock.h), which
// guards its state, what each process reported and each service's status.
#pragma once

#include "core/error.h"
#include "daemon/base/event_loop.h"
#include "daemon/base/work_pool.h"
#include "daemon/scm/output_writer.h"
#include "daemon/scm/process_ledger.h"
#include "daemon/scm/process_watcher.h"
#include "daemon/scm/run_lock.h"
#include "daemon/scm/service_cgroups.h"
#include "daemon/scm/service_database.h"
#include "proto/ntsys.pb.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ntsys::daemon {

class ScmEvents;
class ServiceProcess;

class ServiceSupervisor {
  public:
    ServiceSupervisor(ServiceDatabase& database, ScmEvents& events, const std::string& root);

    RunLock& run_lock() { return m_run; }
    // Before anything starts: a service of a killed predecessor must not run twice, and what an
    // ordinary program left in its cgroup ends with it.
    void end_leftovers();
    // Watches the processes on the loop from now on, and starts the output writer's thread
    // (plain_supervision.cpp); before anything starts.
    ErrorOr<void> start_threads(EventLoop& loop);
    // How a failed service is started again: the launcher's start.
    void set_restart(std::function<void(const RecordPtr&)> restart) { m_restart = std::move(restart); }
    ServiceCgroups* cgroups() { return m_cgroups.get(); }
    // Names the output message file for the service's source in the Application log.
    void register_event_source(const std::string& service);
    // Takes over an ordinary program's new process, as watch() does; the caller holds the run lock.
    ErrorOr<void> watch_plain(const std::shared_ptr<ServiceProcess>& process);
    // Takes over a new process from the launcher and starts watching it; the caller holds the run
    // lock and has seen that the daemon is not stopping. Fails when the loop cannot watch it.
    ErrorOr<void> watch(const std::shared_ptr<ServiceProcess>& process);
    // The processes that have not ended; the caller holds the run lock.
    const std::set<std::shared_ptr<ServiceProcess>>& processes() const { return m_processes; }

    SERVICE_STATUS status_of(const RecordPtr& record);
    std::string status_text_of(const RecordPtr& record);
    // Waits until the service is in the state (or stopped, when another was wanted), the limit
    // passes or the daemon stops; the status then.
    SERVICE_STATUS wait_for_state(const RecordPtr& record, DWORD state, std::chrono::milliseconds limit,
                                  bool& reached);
    // status is the service's state after the control, also when the control failed.
    ErrorOr<void> control_service(const RecordPtr& record, DWORD control, SERVICE_STATUS& status);

    // Marks the daemon stopping, so that every wait ends; false when that was done already.
    bool begin_stop();
    // Ends every running service: shutdown or stop control, then SIGTERM and SIGKILL after grace
    // times. Runs once begin_stop() has and nothing starts services any more.
    void stop_all();

  private:
    using Clock = RunLock::Clock;

    // Work that may wait, handed on by the loop's handlers: on the manager's pool, or `refused` on
    // the calling thread when it has no thread and can start none.
    void run_off_loop(std::function<void()> work, const std::function<void()>& refused);

    // Ordinary programs, on the loop's thread (plain_supervision.cpp).
    void on_plain_exit(const std::shared_ptr<ServiceProcess>& process);
    void on_main_end(const std::shared_ptr<ServiceProcess>& process, int wait_status);
    void on_output(const std::shared_ptr<ServiceProcess>& process, bool errors);
    void drain_output(ServiceProcess& process, bool errors, bool at_end);
    void report_dropped(ServiceProcess& process, bool at_end);
    void on_notify(const std::shared_ptr<ServiceProcess>& process);
    void apply_notice(ServiceProcess& process, std::string_view key, std::string_view value);
    void log_line(const ServiceProcess& process, DWORD event_id, std::vector<std::string> strings);
    // A stop of an ordinary program: SIGTERM to its group, SIGKILL for all after the grace. The
    // caller holds the run lock.
    void begin_plain_stop(const RecordPtr& record, ServiceProcess& process, std::chrono::milliseconds grace);
    ErrorOr<void> control_plain(const RecordPtr& record, DWORD control, SERVICE_STATUS& status,
                                std::chrono::milliseconds grace);
    std::chrono::milliseconds stop_grace();
    // After a failure, the failure actions' next step: 7031 and a restart later, else 7034.
    // strings: the display name and the failure count. The caller holds no lock.
    void after_failure(const RecordPtr& record);
    // A dispatcher's process that reported its last service stopped is ended after the grace.
    void end_if_lingering(const std::shared_ptr<ServiceProcess>& process);

    // Ends the running services for the daemon's stop: dependents first, each wave within the grace.
    void shut_down_services(std::chrono::milliseconds grace);
    void wait_for_exits(Clock::time_point deadline);

    // Dispatchers' processes, on the loop's thread (supervision.cpp).
    void on_channel(const std::shared_ptr<ServiceProcess>& process);
    void on_dispatcher_end(const std::shared_ptr<ServiceProcess>& process);
    // True when a service reported that it stopped.
    bool on_message(const std::shared_ptr<ServiceProcess>& process,
                    const proto::ServiceChannelToManager& message);
    void on_exit(const std::shared_ptr<ServiceProcess>& process, int wait_status);
    RecordPtr record_in(const ServiceProcess& process, const std::string& name) const;

    RunLock m_run;               // Guards the running state: everything below but the ledger.
    ServiceDatabase& m_database; // The records the processes run.
    ScmEvents& m_events;         // Where crashes and timeouts are reported.
    ProcessLedger m_ledger;      // The service processes running, for the next run after a crash.
    std::unique_ptr<ServiceCgroups> m_cgroups; // Ordinary programs' cgroups, if the daemon may make them.
    ProcessWatcher m_watcher;                  // Every process's descriptors and the timers.
    std::unique_ptr<OutputWriter> m_output;    // Their output into the event log.
    std::function<void(const RecordPtr&)> m_restart;                                // Starts a service again.
    std::map<const ServiceRecord*, std::unique_ptr<WatchedTimer>> m_restart_timers; // Restarts due.
    unsigned m_restarting = 0;                             // Restarts due or under way on the pool.
    std::atomic<long long> m_grace_ms{5000};               // WaitToKillServiceTimeout as last read.
    std::set<std::shared_ptr<ServiceProcess>> m_processes; // Service processes that have not ended.
    std::uint64_t m_next_serial = 1;                       // Serial of the next control sent.
    bool m_stopped_all = false;                            // begin_stop() has run.
    std::mutex m_work_mutex;                               // Guards m_work.
    // What the handlers hand on: removals from the registry, System log entries, restarts, a run's
    // cgroup going; null once stop_all() has let it finish.
    std::shared_ptr<WorkPool> m_work = std::make_shared<WorkPool>(4);
};

} // namespace ntsys::daemon
