// What happens after a service fails, for every kind of service: its failure actions (a restart
// after a delay, the last action repeating, the count starting again after the reset period) and
// the System log's 7031, else 7034; and the end of a dispatcher's process that outlives its services.
#include "core/log.h"
#include "daemon/scm/scm_events.h"
#include "daemon/scm/service_process.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/eventlog.h>

#include <poll.h>
#include <signal.h>

#include <shared_mutex>

namespace ntsys::daemon {

void ServiceSupervisor::after_failure(const RecordPtr& record) {
    std::optional<FailureAction> action;
    size_t action_number = 0;
    std::vector<std::string> strings;
    {
        std::shared_lock config(m_database.mutex());
        std::lock_guard lock(m_run.mutex);
        const FailureActions& failure = record->config.failure;
        auto now = std::chrono::steady_clock::now();
        if (failure.reset_seconds != 0 && failure.reset_seconds != 0xFFFFFFFF && record->failures > 0 &&
            now - record->last_failure >= std::chrono::seconds(failure.reset_seconds))
            record->failures = 0;
        ++record->failures;
        record->last_failure = now;
        strings = {record->config.display_name, std::to_string(record->failures)};
        if (!failure.actions.empty() && !m_run.stopping && !record->removed && !record->marked_for_delete) {
            action_number = std::min<size_t>(record->failures, failure.actions.size());
            action = failure.actions[action_number - 1];
        }
    }
    if (!action || action->type != SC_ACTION_RESTART) {
        m_events.report(7034, EVENTLOG_ERROR_TYPE, std::move(strings));
        return;
    }
    strings.push_back(std::to_string(action->delay_ms));
    strings.push_back(std::to_string(action_number));
    strings.push_back("Restart the service");
    m_events.report(7031, EVENTLOG_ERROR_TYPE, std::move(strings));
    const ServiceRecord* key = record.get();
    // Made under the run lock, so that its call, which takes the lock, finds it in the map.
    std::unique_ptr<WatchedTimer> replaced;
    std::lock_guard lock(m_run.mutex);
    if (m_run.stopping)
        return;
    auto timer =
        WatchedTimer::after(m_watcher, std::chrono::milliseconds(action->delay_ms), [this, record, key] {
            std::unique_ptr<WatchedTimer> self;
            {
                std::lock_guard lock(m_run.mutex);
                auto found = m_restart_timers.find(key);
                if (found == m_restart_timers.end() || m_run.stopping)
                    return;
                self = std::move(found->second);
                m_restart_timers.erase(found);
                ++m_restarting;
            }
            // A start waits for the service, which the loop must not do.
            run_off_loop(
                [this, record] {
                    if (m_restart)
                        m_restart(record);
                    std::lock_guard lock(m_run.mutex);
                    --m_restarting;
                    m_run.changed.notify_all();
                },
                [this, record] {
                    log::warning("service " + record->name + " not restarted: no thread to start it on");
                    std::lock_guard lock(m_run.mutex);
                    --m_restarting;
                    m_run.changed.notify_all();
                });
        });
    if (timer.is_error())
        log::warning("service " + record->name + " not restarted: " + timer.error().to_string());
    else
        // One replaced goes as `replaced` does, after the lock: dropping it waits for a call under way.
        replaced = std::exchange(m_restart_timers[key], timer.release_value());
}

// A start that never adds a second copy: a process that reported its last service stopped and
// stays is ended once the grace is over.
void ServiceSupervisor::end_if_lingering(const std::shared_ptr<ServiceProcess>& process) {
    if (process->exited || process->linger_timer)
        return;
    for (const auto& service : process->services) {
        if (service->process == process && service->status.dwCurrentState != SERVICE_STOPPED)
            return;
    }
    std::weak_ptr<ServiceProcess> weak = process;
    // The timer asks the pidfd, not the run lock's state: it is dropped under the run lock, and off
    // the loop that waits for this callback.
    auto timer = WatchedTimer::after(m_watcher, std::chrono::milliseconds(m_grace_ms.load()), [weak] {
        auto lingering = weak.lock();
        pollfd ended = {lingering ? lingering->pidfd() : -1, POLLIN, 0};
        if (lingering && ::poll(&ended, 1, 0) == 0) {
            log::warning("ending service process " + std::to_string(lingering->pid()) +
                         ", which reported its services stopped and did not end");
            lingering->signal(SIGKILL);
        }
    });
    if (!timer.is_error())
        process->linger_timer = timer.release_value();
}

} // namespace ntsys::daemon
