// The daemon's service control manager, in three parts with a lock each (run_lock.h has their
// order): the service database (configurations, kept in memory and written through to the
// registry), the launcher (starting services) and the supervisor (the running state: processes,
// statuses, controls, stopping); and one session per connection, which calls the parts.
#pragma once

#include "core/error.h"
#include "daemon/scm/scm_events.h"
#include "daemon/scm/scm_session.h"
#include "daemon/scm/service_database.h"
#include "daemon/scm/service_launcher.h"
#include "daemon/scm/service_supervisor.h"

#include <memory>
#include <vector>

namespace ntsys::daemon {

class ScmService {
  public:
    // Services' processes are looked for and logged under ROOT and watched on the loop; their
    // database is in the registry.
    static ErrorOr<std::unique_ptr<ScmService>> try_create(const std::string& root, RegistryService& registry,
                                                           EventLogService& eventlog, EventLoop& loop);
    ~ScmService();

    std::unique_ptr<ScmSession> open_session(const Caller& caller);
    // Starts the automatic services, on a thread of their own.
    void daemon_started() { m_launcher.start_automatic(std::move(m_automatic)); }
    // Ends every running service: shutdown or stop control, then SIGTERM and SIGKILL after grace times.
    void daemon_stopping();

  private:
    ScmService(const std::string& root, RegistryService& registry, EventLogService& eventlog);

    ScmEvents m_events;             // The manager's System log entries.
    ServiceSupervisor m_supervisor; // The running state and its lock; first, as the others use it.
    ServiceDatabase m_database;     // Configurations.
    ServiceLauncher m_launcher;     // Starts services; its spawner lives as long as the manager.
    // The automatic services as loaded, before any client is served: one made automatic later waits
    // for the daemon's next start, however late the automatic services' thread runs.
    std::vector<RecordPtr> m_automatic;
};

} // namespace ntsys::daemon
