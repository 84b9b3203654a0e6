#include "subsystems.h"

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<Subsystems>> Subsystems::try_create(const Options& options) {
    std::unique_ptr<Subsystems> subsystems(new Subsystems(options));
    subsystems->m_registry = TRY(RegistryService::try_create(options, *subsystems));
    subsystems->m_eventlog = TRY(EventLogService::try_create(options, *subsystems));
    subsystems->m_scm = TRY(ScmService::try_create(options, *subsystems));
    return subsystems;
}

Subsystems::~Subsystems() {
    m_scm.reset();
    m_eventlog.reset();
    m_registry.reset();
}

void Subsystems::daemon_started() {
    m_scm->daemon_started();
}

void Subsystems::daemon_stopping() {
    m_scm->daemon_stopping();
}

} // namespace ntsys::daemon
