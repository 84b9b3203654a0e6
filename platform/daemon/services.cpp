/*
 * Creates the registry, event log and service manager in that order and takes them down in
 * reverse, also when a later one fails to start; daemon start and stop are passed to the service
 * manager alone.
 */
#include "services.h"

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<Services>> Services::try_create(const Options& options) {
    std::unique_ptr<Services> services(new Services(options));
    services->m_registry = TRY(RegistryService::try_create(options, *services));
    services->m_eventlog = TRY(EventLogService::try_create(options, *services));
    services->m_scm = TRY(ScmService::try_create(options, *services));
    return services;
}

Services::~Services() {
    m_scm.reset();
    m_eventlog.reset();
    m_registry.reset();
}

void Services::daemon_started() { m_scm->daemon_started(); }

void Services::daemon_stopping() { m_scm->daemon_stopping(); }

} // namespace ntsys::daemon
