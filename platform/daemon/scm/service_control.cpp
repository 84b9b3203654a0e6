// Controls sent to running services, and the stop of every service when the daemon ends.
#include "core/log.h"
#include "daemon/scm/scm_convert.h"
#include "daemon/scm/scm_events.h"
#include "daemon/scm/service_process.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <signal.h>

#include <algorithm>
#include <set>
#include <shared_mutex>
#include <utility>

namespace ntsys::daemon {

namespace {

// stop_all() waits up to this long three times: after the orderly stop, after SIGTERM and after
// SIGKILL, so six seconds at most.
constexpr auto terminate_grace = std::chrono::seconds(2);

// Controls without an accept bit here are let through, and the service's own answer decides.
bool is_accepted(DWORD control, DWORD accepted) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return accepted & SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return accepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
    default:
        return true;
    }
}

proto::ServiceChannelToService control_message(std::uint64_t serial, const std::string& name, DWORD control) {
    proto::ServiceChannelToService message;
    message.mutable_control()->set_serial(serial);
    message.mutable_control()->set_name(name);
    message.mutable_control()->set_control(control);
    return message;
}

} // namespace

// An ordinary program is handled by control_plain(). Any other service gets a message with a
// serial number, and the caller waits until an answer with that serial arrives, the process exits
// or the time runs out. The status is filled in for refusals too.
ErrorOr<void> ServiceSupervisor::control_service(const RecordPtr& record, DWORD control,
                                                 SERVICE_STATUS& status) {
    auto refused = [&](DWORD code) { return Error::from_win32(code, "control of " + record->name); };
    // Read before any lock is taken, since pipe_timeout() goes to the registry.
    auto timeout = m_database.pipe_timeout();
    auto grace = stop_grace();
    // The configuration only for the dependents' check, which goes with the state's.
    std::shared_lock config(m_database.mutex());
    std::unique_lock lock(m_run.mutex);
    status = record->status;
    DWORD state = status.dwCurrentState;
    if (state == SERVICE_STOPPED)
        return refused(ERROR_SERVICE_NOT_ACTIVE);
    if (control == SERVICE_CONTROL_STOP && m_database.has_active_dependents(record))
        return refused(ERROR_DEPENDENT_SERVICES_RUNNING);
    // This copy keeps the process object alive while the locks are released, even if the record
    // lets go of it.
    auto process = record->process;
    if (process && process->plain)
        return control_plain(record, control, status, grace);
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || !process || !process->ready)
        return refused(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    if (!is_accepted(control, status.dwControlsAccepted))
        return refused(ERROR_INVALID_SERVICE_CONTROL);
    std::uint64_t serial = m_next_serial++;
    // Registered before the message is sent, because the answer may arrive before this thread has
    // the lock again.
    process->awaited.insert(serial);
    // Neither lock is held during the send, so a slow service does not hold up others. The
    // database lock is not taken again: nothing below needs it under the run lock.
    config.unlock();
    lock.unlock();
    auto sent = process->send(control_message(serial, record->name, control));
    lock.lock();
    if (sent.is_error()) {
        process->awaited.erase(serial);
        return refused(ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    m_run.wait_for(lock, Clock::now() + timeout,
                   [&] { return process->answers.count(serial) || process->exited; });
    process->awaited.erase(serial);
    // Looked for before the exit is considered, so a service that answers and then exits at once
    // still has its answer counted.
    if (auto answer = process->answers.find(serial); answer != process->answers.end()) {
        status = status_from(answer->second.status());
        DWORD error = answer->second.error();
        process->answers.erase(answer);
        if (error != ERROR_SUCCESS)
            return refused(error);
        return {};
    }
    status = record->status;
    // A process that went away without answering has stopped, which is what was asked; for other
    // controls the exit is an error.
    if (process->exited && control == SERVICE_CONTROL_STOP)
        return {};
    if (process->exited)
        return refused(ERROR_PROCESS_ABORTED);
    if (m_run.stopping)
        return refused(ERROR_SHUTDOWN_IN_PROGRESS);
    // config_of() takes the database lock, which must come before the run lock, so the run lock is
    // given up first. Only a real timeout gets this far and is reported as an event.
    lock.unlock();
    m_events.report(7011, EVENTLOG_ERROR_TYPE,
                    {std::to_string(timeout.count()), m_database.config_of(record).display_name});
    return refused(ERROR_SERVICE_REQUEST_TIMEOUT);
}

// As when the computer shuts down: each running service gets shutdown if it accepts it, else stop,
// the ones nothing running depends on first; a wave that has not stopped within the grace is ended.
void ServiceSupervisor::shut_down_services(std::chrono::milliseconds grace) {
    std::shared_lock config(m_database.mutex());
    std::unique_lock lock(m_run.mutex);
    std::vector<RecordPtr> remaining;
    for (const auto& [name, record] : m_database.services()) {
        if (record->process && !record->process->exited && record->status.dwCurrentState != SERVICE_STOPPED)
            remaining.push_back(record);
    }
    // Who needs whom, read once: the waves below wait, which is never done under the database's lock.
    std::set<std::pair<const ServiceRecord*, const ServiceRecord*>> needs; // Dependent, dependency.
    // Only services still running count: a stopped dependent holds nobody back.
    for (const auto& dependent : remaining) {
        for (const auto& dependency : remaining) {
            if (dependent != dependency && depends_on(*dependent, *dependency))
                needs.emplace(dependent.get(), dependency.get());
        }
    }
    config.unlock();
    while (!remaining.empty()) {
        std::vector<RecordPtr> wave;
        for (const auto& record : remaining) {
            // A record joins the wave when no remaining service needs it.
            if (std::none_of(remaining.begin(), remaining.end(), [&](const RecordPtr& other) {
                    return needs.count({other.get(), record.get()}) != 0;
                }))
                wave.push_back(record);
        }
        if (wave.empty())
            wave = remaining; // A cycle: all at once.
        // Taken out before the wait, so each round shrinks the list and the loop ends even when
        // services ignore their stop.
        std::erase_if(remaining, [&](const RecordPtr& record) {
            return std::find(wave.begin(), wave.end(), record) != wave.end();
        });
        // Collected under the lock and sent after it is released; the shared pointers keep the
        // processes alive in between.
        std::vector<std::pair<std::shared_ptr<ServiceProcess>, proto::ServiceChannelToService>> sends;
        for (const auto& record : wave) {
            DWORD accepted = record->status.dwControlsAccepted;
            // One that is already stopping gets no second control, but the wave still waits for
            // it.
            if (!record->process || record->status.dwCurrentState == SERVICE_STOP_PENDING)
                continue;
            // A service that accepts neither control gets no message and is killed once the grace
            // is over.
            if (record->process->plain)
                begin_plain_stop(record, *record->process, grace);
            else if (accepted & SERVICE_ACCEPT_SHUTDOWN)
                sends.emplace_back(record->process,
                                   control_message(0, record->name, SERVICE_CONTROL_SHUTDOWN));
            else if (accepted & SERVICE_ACCEPT_STOP)
                sends.emplace_back(record->process, control_message(0, record->name, SERVICE_CONTROL_STOP));
        }
        lock.unlock();
        // Serial 0 is not awaited, and a failed send is not handled here: the wait below and
        // SIGKILL cover that service as well.
        for (const auto& [process, message] : sends)
            (void)process->send(message);
        lock.lock();
        auto ended = [&] {
            // The service's state counts as well as the exit, since a shared process may run on
            // for its other services.
            return std::all_of(wave.begin(), wave.end(), [](const RecordPtr& record) {
                return !record->process || record->process->exited ||
                       record->status.dwCurrentState == SERVICE_STOPPED;
            });
        };
        m_run.changed.wait_until(lock, Clock::now() + grace, ended);
        for (const auto& record : wave) {
            if (record->process && !record->process->exited &&
                record->status.dwCurrentState != SERVICE_STOPPED) {
                log::warning("service " + record->name + " did not stop in time at the daemon's stop");
                // An ordinary program may have started further processes, so all of them are
                // ended, not just the first. Killing a shared process also ends its other
                // services, even those meant for a later wave.
                if (record->process->plain)
                    end_all_processes(*record->process->plain, record->process->pid(), SIGKILL);
                else
                    record->process->signal(SIGKILL);
            }
        }
    }
}

// Returns at the deadline whether or not processes are left; stop_all() then goes on to its next
// signal.
void ServiceSupervisor::wait_for_exits(Clock::time_point deadline) {
    std::unique_lock lock(m_run.mutex);
    m_run.changed.wait_until(lock, deadline, [&] { return m_processes.empty(); });
}

// Returns true to the first caller only. The flag changes under the lock, so a waiter cannot check
// it and then sleep through the notification.
bool ServiceSupervisor::begin_stop() {
    std::lock_guard lock(m_run.mutex);
    if (m_stopped_all)
        return false;
    m_stopped_all = true;
    m_run.stopping = true;
    m_run.changed.notify_all();
    return true;
}

void ServiceSupervisor::stop_all() {
    {
        // No restart is started any more; those under way end, since every wait ends.
        std::unique_lock lock(m_run.mutex);
        // The timers are destroyed without the lock, so a callback that wants it cannot block
        // their end. The clear() is needed because a moved-from container need not be empty.
        auto timers = std::move(m_restart_timers);
        m_restart_timers.clear();
        lock.unlock();
        timers.clear();
        lock.lock();
        // Bounded, so a restart that hangs delays the daemon's stop by ten seconds at most.
        m_run.changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_restarting == 0; });
    }
    // The time services get to stop before they are terminated, as the registry may set it.
    shut_down_services(stop_grace());
    // A service may report stopped before its process has exited; this lets it finish by itself
    // before any signal.
    wait_for_exits(Clock::now() + terminate_grace);
    for (int signal_number : {SIGTERM, SIGKILL}) {
        {
            // Released before the wait below, which takes the same mutex.
            std::lock_guard lock(m_run.mutex);
            for (const auto& process : m_processes) {
                if (process->plain)
                    end_all_processes(*process->plain, process->pid(), signal_number);
                else
                    process->signal(signal_number);
            }
        }
        wait_for_exits(Clock::now() + terminate_grace);
    }
    m_watcher.stop();
    // What the handlers handed on is done before the manager goes.
    std::shared_ptr<WorkPool> work;
    {
        // Moved out under the lock but let go outside it, so work still finishing can take
        // m_work_mutex.
        std::lock_guard lock(m_work_mutex);
        work = std::move(m_work);
    }
    work.reset();
    if (m_output)
        m_output->stop();
    // Services marked for delete that stopped on the way here only had their names queued; this
    // removes their registry keys.
    m_database.write_removals();
}

} // namespace ntsys::daemon
