// The supervisor: the service processes that run, a thread watching each, the controls sent to
// them and the stop of them all when the daemon ends. It owns the run lock (run_lock.h), which
// guards its state, what each process reported and each service's status.
#pragma once

#include "core/error.h"
#include "daemon/scm/process_ledger.h"
#include "daemon/scm/run_lock.h"
#include "daemon/scm/service_database.h"
#include "proto/ntsys.pb.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace ntsys::daemon {

class ScmEvents;
class ServiceProcess;

class ServiceSupervisor {
  public:
    ServiceSupervisor(ServiceDatabase& database, ScmEvents& events, const std::string& root)
        : m_database(database), m_events(events), m_ledger(root + "/service-processes") {}

    RunLock& run_lock() { return m_run; }
    // Before anything starts: a service of a killed predecessor must not run twice.
    void end_leftovers() { m_ledger.end_leftovers(); }
    // Takes over a new process from the launcher and starts watching it; the caller holds the run
    // lock and has seen that the daemon is not stopping. Fails when no thread can be started for it.
    ErrorOr<void> watch(const std::shared_ptr<ServiceProcess>& process);
    // The processes that have not ended; the caller holds the run lock.
    const std::set<std::shared_ptr<ServiceProcess>>& processes() const { return m_processes; }

    SERVICE_STATUS status_of(const RecordPtr& record);
    // status is the service's state after the control, also when the control failed.
    ErrorOr<void> control_service(const RecordPtr& record, DWORD control, SERVICE_STATUS& status);

    // Marks the daemon stopping, so that every wait ends; false when that was done already.
    bool begin_stop();
    // Ends every running service: shutdown or stop control, then SIGTERM and SIGKILL after grace
    // times. Runs once begin_stop() has and nothing starts services any more.
    void stop_all();

  private:
    using Clock = RunLock::Clock;

    // Ends the running services for the daemon's stop: dependents first, each wave within the grace.
    void shut_down_services(std::chrono::milliseconds grace);
    void wait_for_exits(Clock::time_point deadline);

    // On the thread of each process.
    void supervise(std::shared_ptr<ServiceProcess> process);
    void on_message(const std::shared_ptr<ServiceProcess>& process,
                    const proto::ServiceChannelToManager& message);
    void on_exit(const std::shared_ptr<ServiceProcess>& process, int wait_status);
    RecordPtr record_in(const ServiceProcess& process, const std::string& name) const;

    RunLock m_run;               // Guards the running state: everything below but the ledger.
    ServiceDatabase& m_database; // The records the processes run.
    ScmEvents& m_events;         // Where crashes and timeouts are reported.
    ProcessLedger m_ledger;      // The service processes running, for the next run after a crash.
    std::set<std::shared_ptr<ServiceProcess>> m_processes; // Service processes that have not ended.
    std::uint64_t m_next_serial = 1;                       // Serial of the next control sent.
    unsigned m_supervisors = 0;                            // Supervision threads still running.
    bool m_stopped_all = false;                            // begin_stop() has run.
};

} // namespace ntsys::daemon
