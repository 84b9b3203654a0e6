/*
 * Builds the daemon's subsystems and passes its start and stop on to them. The registry comes
 * first, the event log is made on top of it, and the service manager gets both; a step that fails
 * returns its error and the pieces already made go with the half-built object. Discovery starts
 * later and has a mutex of its own, since found_computers may run at the same time.
 */
#include "daemon/subsystems.h"

#include "daemon/discovery/ssh_port.h"

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<Subsystems>> Subsystems::try_create(const Options& options, EventLoop& loop) {
    std::unique_ptr<Subsystems> subsystems(new Subsystems(options, loop));
    subsystems->m_disk_reserve.release_if_short();
    subsystems->m_registry =
        TRY(RegistryService::try_create(options.root, options.computer_name, &subsystems->m_disk_reserve));
    subsystems->m_eventlog =
        TRY(EventLogService::try_create(options.root, *subsystems->m_registry, subsystems->m_disk_reserve));
    subsystems->m_scm =
        TRY(ScmService::try_create(options.root, *subsystems->m_registry, *subsystems->m_eventlog, loop));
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

void Subsystems::start_discovery() {
    auto discovery = Discovery::start(m_registry->computer_name(), published_ssh_port(*m_registry));
    // Discovery is already running here; the lock covers only the handover.
    std::lock_guard lock(m_discovery_mutex);
    m_discovery = std::move(discovery);
}

std::vector<FoundComputer> Subsystems::found_computers() const {
    std::lock_guard lock(m_discovery_mutex);
    return m_discovery ? m_discovery->found() : std::vector<FoundComputer>{};
}

void Subsystems::daemon_stopping() {
    std::unique_ptr<Discovery> discovery;
    {
        std::lock_guard lock(m_discovery_mutex);
        discovery = std::move(m_discovery);
    }
    // Ended outside the lock, so a found_computers call meanwhile gets an empty list instead of
    // waiting.
    discovery.reset();
    m_scm->daemon_stopping();
}

} // namespace ntsys::daemon
