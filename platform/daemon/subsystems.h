// The daemon's subsystems, made in the order they depend on each other and stopped in reverse.
#pragma once

#include "daemon/base/disk_reserve.h"
#include "daemon/base/event_loop.h"
#include "daemon/discovery/discovery.h"
#include "daemon/eventlog/eventlog_service.h"
#include "daemon/options.h"
#include "daemon/registry/registry_service.h"
#include "daemon/rights.h"
#include "daemon/scm/scm_service.h"
#include "daemon/sync/mutex_service.h"
#include "daemon/sync/mutex_session.h"

#include <memory>
#include <mutex>

namespace ntsys::daemon {

class Subsystems {
  public:
    // The loop is the daemon's one event loop, where subsystems register what they wait on.
    static ErrorOr<std::unique_ptr<Subsystems>> try_create(const Options& options, EventLoop& loop);
    ~Subsystems();

    const Options& options() const { return m_options; }
    const RightsPolicy& rights() const { return m_rights; }
    EventLoop& loop() { return m_loop; }
    RegistryService& registry() { return *m_registry; }
    EventLogService& eventlog() { return *m_eventlog; }
    ScmService& scm() { return *m_scm; }
    MutexService& mutexes() { return m_mutexes; }
    DiskReserve& disk_reserve() { return m_disk_reserve; }
    // The other computers found on the local network so far; none before the daemon started.
    std::vector<FoundComputer> found_computers() const;

    // Called once the socket accepts clients, and once before the daemon ends.
    void daemon_started();
    void daemon_stopping();
    // Begins publishing this computer and finding others; once, after daemon_started().
    void start_discovery();

  private:
    Subsystems(const Options& options, EventLoop& loop)
        : m_options(options), m_rights(options.admin_group), m_loop(loop), m_disk_reserve(options.root) {}

    Options m_options;                           // The command line the daemon was started with.
    RightsPolicy m_rights;                       // Who counts as an administrator.
    EventLoop& m_loop;                           // Runs the handlers of every descriptor registered.
    DiskReserve m_disk_reserve;                  // Room for a start on a full disk; gates writes.
    std::unique_ptr<RegistryService> m_registry; // Keys and values; the service database lives in it.
    std::unique_ptr<EventLogService> m_eventlog; // The event logs.
    std::unique_ptr<ScmService> m_scm;           // Services, their processes and their states.
    MutexService m_mutexes;                      // The mutexes that processes share.
    mutable std::mutex m_discovery_mutex;        // Clients ask while the daemon starts or stops it.
    std::unique_ptr<Discovery> m_discovery;      // Publishing and finding computers, while serving.
};

} // namespace ntsys::daemon
