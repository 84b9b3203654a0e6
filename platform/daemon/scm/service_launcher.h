// The launcher: starts services, their dependencies first, in a process of their own or in a
// running process of their shared program, and waits for each to report its main routine started.
// A start claims its service (start pending) under the run lock, spawns with no lock held and then
// hands the process to the supervisor, checking again that the daemon is not stopping. The launcher
// keeps no state that other threads share: a start's progress is its caller's, and the claim is
// the service's status, which every control, delete and stop already reads.
#pragma once

#include "core/error.h"
#include "daemon/scm/run_lock.h"
#include "daemon/scm/service_database.h"
#include "daemon/scm/service_process.h"
#include "daemon/scm/spawner.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ntsys::daemon {

class ScmEvents;
class ServiceProcess;
class ServiceSupervisor;

class ServiceLauncher {
  public:
    ServiceLauncher(ServiceDatabase& database, ServiceSupervisor& supervisor, ScmEvents& events,
                    const std::string& root);

    // display: the starter's desktop session, for an interactive service's run only.
    ErrorOr<void> start_service(const RecordPtr& record, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& display = {});
    // Makes the thread that forks service processes; before anything is started.
    ErrorOr<void> start_spawner() { return m_spawner.start(); }
    // The services that are automatic now.
    std::vector<RecordPtr> automatic_services() const;
    // Starts them, on a thread of their own.
    void start_automatic(std::vector<RecordPtr> automatic);
    // Waits for the automatic starts to end; once the daemon is stopping, they end soon.
    void join();

  private:
    using Clock = RunLock::Clock;

    // What a start has claimed: the configuration it starts with, the status it found, and the
    // process of the shared program it joined, if any.
    struct Claim {
        ServiceConfig config;
        SERVICE_STATUS before{};
        std::shared_ptr<ServiceProcess> shared;
    };

    // A disabled service may not be started; once a start has gone ahead, its claim does not ask
    // again.
    enum class Disabled { Refused, AlreadyChecked };
    ErrorOr<void> startable(const ServiceRecord& record, Disabled disabled) const;

    // None of these is called with a lock held.
    ErrorOr<void> start(const RecordPtr& record, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout, int depth,
                        const std::vector<std::string>& display = {});
    ErrorOr<void> start_dependencies(const std::vector<std::string>& dependencies,
                                     std::chrono::milliseconds timeout, int depth);
    ErrorOr<Claim> claim(const RecordPtr& record);
    ErrorOr<void> launch(const RecordPtr& record, const Claim& claim,
                         const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                         const std::vector<std::string>& display);
    // An ordinary program: running once exec succeeded, or once it said READY=1 (plain_start.cpp).
    ErrorOr<void> launch_plain(const RecordPtr& record, const Claim& claim, SpawnRequest& request,
                               Clock::time_point deadline);
    ErrorOr<void> await_main(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process,
                             const std::vector<std::string>& arguments, Clock::time_point deadline);
    ErrorOr<void> start_main(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process,
                             const std::vector<std::string>& arguments, Clock::time_point deadline);
    // A start that found no process leaves the service as it was, stopped, with the reason.
    Error unclaim(const RecordPtr& record, const Claim& claim, const Error& error);
    Error fail_start(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process, DWORD error);
    void start_automatic_services(const std::vector<RecordPtr>& automatic);

    // These are called with the run lock held.
    void attach(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process);
    // A running process of the same program that a share-process service can join, or null.
    std::shared_ptr<ServiceProcess> shared_process_for(const ServiceRecord& record) const;
    // Whether a service other than this one still runs in the process.
    bool has_other_active(const ServiceProcess& process, const ServiceRecord* except) const;

    ServiceDatabase& m_database;     // The services to start.
    ServiceSupervisor& m_supervisor; // Watches every process started.
    RunLock& m_run;                  // The supervisor's, under which states and processes are read.
    ScmEvents& m_events;             // Where failed starts are reported.
    std::string m_root;              // The instance root, handed to services.
    Spawner m_spawner;               // Forks every service process.
    std::thread m_autostart;         // Starts the automatic services.
};

} // namespace ntsys::daemon
