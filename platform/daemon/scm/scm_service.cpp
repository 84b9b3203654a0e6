#include "daemon/scm/scm_service.h"

#include "daemon/subsystems.h"

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<ScmService>> ScmService::try_create(const Options& options, Subsystems& subsystems) {
    std::unique_ptr<ScmService> service(new ScmService(options, subsystems));
    // Before anything starts: a service of a killed predecessor must not run twice.
    service->m_supervisor.end_leftovers();
    TRY(service->m_launcher.start_spawner());
    service->m_database.load();
    service->m_events.register_source(service->m_database.store());
    return service;
}

ScmService::ScmService(const Options& options, Subsystems& subsystems)
    : m_events(subsystems.eventlog()), m_supervisor(m_database, m_events, options.root),
      m_database(subsystems.registry(), m_supervisor.run_lock()),
      m_launcher(m_database, m_supervisor, m_events, options.root) {}

ScmService::~ScmService() {
    daemon_stopping();
}

std::unique_ptr<ScmSession> ScmService::open_session(const Caller& caller) {
    return std::unique_ptr<ScmSession>(new ScmSession(m_database, m_launcher, m_supervisor, caller));
}

// Nothing starts once the daemon is stopping, so the supervisor ends what runs.
void ScmService::daemon_stopping() {
    if (!m_supervisor.begin_stop())
        return;
    m_launcher.join();
    m_supervisor.stop_all();
}

} // namespace ntsys::daemon
