#include "daemon/scm/scm_service.h"

#include "core/log.h"

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<ScmService>> ScmService::try_create(const std::string& root,
                                                            RegistryService& registry,
                                                            EventLogService& eventlog, EventLoop& loop) {
    std::unique_ptr<ScmService> service(new ScmService(root, registry, eventlog));
    // Before anything starts: a service of a killed predecessor must not run twice.
    service->m_supervisor.end_leftovers();
    TRY(service->m_supervisor.start_threads(loop));
    TRY(service->m_launcher.start_spawner());
    service->m_supervisor.set_restart([launcher = &service->m_launcher](const RecordPtr& record) {
        // Nobody waits for this start: its failure is told here or nowhere.
        auto started = launcher->start_service(record, {});
        if (started.is_error())
            log::warning("service " + record->name + " was not restarted: " + started.error().to_string());
    });
    service->m_database.load();
    service->m_automatic = service->m_launcher.automatic_services();
    service->m_events.register_source(service->m_database.store());
    return service;
}

ScmService::ScmService(const std::string& root, RegistryService& registry, EventLogService& eventlog)
    : m_events(eventlog), m_supervisor(m_database, m_events, root),
      m_database(registry, m_supervisor.run_lock()), m_launcher(m_database, m_supervisor, m_events, root) {}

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
