// The launcher: starts services, their dependencies first, in a process of their own or in a
// running process of their shared program, and waits for each to report its main routine started.
// It reads the database and hands each new process to the supervisor, all under the shared ScmLock.
#pragma once

#include "error.h"
#include "scm_lock.h"
#include "service_database.h"
#include "spawner.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ntsys::daemon {

class ScmEvents;
class ServiceProcess;
class ServiceSupervisor;

class ServiceLauncher {
  public:
    ServiceLauncher(ScmLock& lock, ServiceDatabase& database, ServiceSupervisor& supervisor,
                    ScmEvents& events, const std::string& root)
        : m_lock(lock), m_database(database), m_supervisor(supervisor), m_events(events), m_root(root) {}

    // display: the starter's desktop session, for an interactive service's run only.
    ErrorOr<void> start_service(const RecordPtr& record, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& display = {});
    // Starts the automatic services, on a thread of their own.
    void start_automatic();
    // Waits for the automatic starts to end; once the daemon is stopping, they end soon.
    void join();

  private:
    using Clock = ScmLock::Clock;
    // The caller holds the shared lock in lock; every wait drops it.
    ErrorOr<void> start_locked(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                               const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                               int depth, const std::vector<std::string>& display = {});
    ErrorOr<void> start_dependencies(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                                     std::chrono::milliseconds timeout, int depth);
    ErrorOr<void> launch(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                         const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                         const std::vector<std::string>& display);
    ErrorOr<void> await_main(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                             const std::shared_ptr<ServiceProcess>& process,
                             const std::vector<std::string>& arguments, Clock::time_point deadline);
    ErrorOr<void> start_main(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                             const std::shared_ptr<ServiceProcess>& process,
                             const std::vector<std::string>& arguments, Clock::time_point deadline);
    void attach(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process);
    // A running process of the same program that a share-process service can join, or null.
    std::shared_ptr<ServiceProcess> shared_process_for(const ServiceRecord& record) const;
    // Whether a service other than this one still runs in the process.
    bool has_other_active(const ServiceProcess& process, const ServiceRecord* except) const;
    Error fail_start(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                     const std::shared_ptr<ServiceProcess>& process, DWORD error);
    void start_automatic_services();

    ScmLock& m_lock;                 // Guards the records read and the processes joined.
    ServiceDatabase& m_database;     // The services to start.
    ServiceSupervisor& m_supervisor; // Watches every process started.
    ScmEvents& m_events;             // Where failed starts are reported.
    std::string m_root;              // The instance root, handed to services.
    Spawner m_spawner;               // Forks every service process.
    std::thread m_autostart;         // Starts the automatic services.
};

} // namespace ntsys::daemon
