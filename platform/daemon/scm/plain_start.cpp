// Starting an ordinary program as a service: its account, then the one spawn path, then the hand-over
// to the supervisor; simple ones run once their exec has succeeded, notify ones once they say so.
#include "core/log.h"
#include "daemon/scm/service_launcher.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/winerror.h>

#include <shared_mutex>

namespace ntsys::daemon {

ErrorOr<void> ServiceLauncher::launch_plain(const RecordPtr& record, const Claim& claimed,
                                            SpawnRequest& request, Clock::time_point deadline) {
    request.program = claimed.config.program;
    auto account = account_for(claimed.config.start_name);
    if (account.is_error()) {
        log::warning("cannot start service " + record->name + ": " + account.error().to_string());
        return unclaim(record, claimed, account.error());
    }
    request.account = account.release_value();
    if (ServiceCgroups* cgroups = m_supervisor.cgroups()) {
        auto cgroup = cgroups->make();
        if (cgroup.is_error())
            log::warning("service " + record->name + " runs without a cgroup: " + cgroup.error().to_string());
        else
            request.cgroup = cgroup.release_value();
    }
    m_supervisor.register_event_source(record->name);
    // From the spawning thread, like every service: its main process dies with the daemon even
    // where no successor will ever end what its cgroup holds (a test's root that is gone).
    auto spawned = m_spawner.spawn(request);
    if (spawned.is_error()) {
        log::warning("cannot start service " + record->name + ": " + spawned.error().to_string());
        return unclaim(record, claimed, spawned.error());
    }
    auto process = spawned.release_value();
    process->image_path = claimed.config.binary_path;
    bool stopping = false;
    ErrorOr<void> watched;
    {
        std::lock_guard lock(m_run.mutex);
        attach(record, process);
        record->status_text.reset();
        stopping = m_run.stopping;
        if (!stopping) {
            watched = m_supervisor.watch_plain(process);
            if (!watched.is_error() && process->plain->kind == NTSYS_PROGRAM_SIMPLE)
                record->status = {record->config.type,
                                  SERVICE_RUNNING,
                                  SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN,
                                  ERROR_SUCCESS,
                                  0,
                                  0,
                                  0};
            m_run.changed.notify_all();
        }
    }
    if (stopping)
        return fail_start(record, process, ERROR_SHUTDOWN_IN_PROGRESS);
    if (watched.is_error()) {
        log::warning("cannot start service " + record->name + ": " + watched.error().to_string());
        return fail_start(record, process, ERROR_SERVICE_NO_THREAD);
    }
    // Running since its exec succeeded, whatever it did since: it may have ended already.
    if (process->plain->kind == NTSYS_PROGRAM_SIMPLE)
        return {};
    DWORD error = ERROR_SUCCESS;
    {
        std::unique_lock lock(m_run.mutex);
        auto settled = [&] {
            return record->process != process || record->status.dwCurrentState != SERVICE_START_PENDING;
        };
        if (!m_run.wait_for(lock, deadline, settled))
            error = m_run.stopping ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_SERVICE_REQUEST_TIMEOUT;
        else if (record->process != process || record->status.dwCurrentState == SERVICE_STOPPED)
            return Error::from_win32(record->status.dwWin32ExitCode ? record->status.dwWin32ExitCode
                                                                    : ERROR_PROCESS_ABORTED,
                                     "start of " + record->name);
    }
    if (error != ERROR_SUCCESS)
        return fail_start(record, process, error);
    return {};
}

} // namespace ntsys::daemon
