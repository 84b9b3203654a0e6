// Watching dispatchers' processes on the daemon's event loop: what each says on its control channel
// as it arrives, and its end at once through its pidfd, so nothing waits on SIGCHLD, no process is
// left unreaped and none costs the daemon a thread.
#include "core/log.h"
#include "daemon/scm/scm_convert.h"
#include "daemon/scm/scm_events.h"
#include "daemon/scm/service_process.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <strings.h>

#include <shared_mutex>

namespace ntsys::daemon {

namespace {

// Bytes taken from one channel before the loop's other descriptors get their turn.
constexpr size_t channel_bytes_per_turn = 64 * 1024;
// What is read of a channel once its process has ended: all it could write and more, but bounded,
// as a child it left may still hold the channel and write on.
constexpr size_t channel_bytes_at_end = 1024 * 1024;

} // namespace

ErrorOr<void> ServiceSupervisor::watch(const std::shared_ptr<ServiceProcess>& process) {
    // In the ledger before its end can be seen and take it out again.
    m_ledger.add(process->pid());
    auto watched = [&]() -> ErrorOr<void> {
        TRY(m_watcher.add(process->channel(), EPOLLIN,
                          [this, process](std::uint32_t) { on_channel(process); }));
        TRY(m_watcher.add(process->pidfd(), EPOLLIN,
                          [this, process](std::uint32_t) { on_dispatcher_end(process); }));
        return {};
    }();
    if (watched.is_error()) {
        // The caller holds the run lock, which the handlers take: they must not be waited for.
        m_watcher.drop_soon(process->channel());
        m_watcher.drop_soon(process->pidfd());
        m_ledger.remove(process->pid());
        return watched;
    }
    m_processes.insert(process);
    return {};
}

void ServiceSupervisor::run_off_loop(std::function<void()> work, const std::function<void()>& refused) {
    std::shared_ptr<WorkPool> pool;
    {
        std::lock_guard lock(m_work_mutex);
        pool = m_work;
    }
    if (pool)
        pool->submit(std::move(work), refused);
    else
        refused();
}

void ServiceSupervisor::on_channel(const std::shared_ptr<ServiceProcess>& process) {
    std::vector<proto::ServiceChannelToManager> messages;
    auto received = process->receive_ready(messages, channel_bytes_per_turn);
    bool stopped = false;
    for (const auto& message : messages)
        stopped = on_message(process, message) || stopped;
    // Its end comes through the pidfd.
    if (received.is_error())
        m_watcher.remove(process->channel());
    // A service marked for delete that stopped leaves the registry.
    if (stopped)
        run_off_loop([this] { m_database.write_removals(); }, [this] { m_database.write_removals(); });
}

void ServiceSupervisor::on_dispatcher_end(const std::shared_ptr<ServiceProcess>& process) {
    auto status = process->reap_if_ended();
    if (!status)
        return;
    m_watcher.remove(process->pidfd());
    // Messages first: what the service said before it ended still counts.
    std::vector<proto::ServiceChannelToManager> messages;
    (void)process->receive_ready(messages, channel_bytes_at_end);
    m_watcher.remove(process->channel());
    for (const auto& message : messages)
        on_message(process, message);
    on_exit(process, *status);
}

// The service of that name running in the process. Its records are the process's own list, so a
// status report needs nothing but the run lock.
RecordPtr ServiceSupervisor::record_in(const ServiceProcess& process, const std::string& name) const {
    for (const auto& record : process.services) {
        if (record->process.get() == &process && !record->removed &&
            ::strcasecmp(record->name.c_str(), name.c_str()) == 0)
            return record;
    }
    return nullptr;
}

bool ServiceSupervisor::on_message(const std::shared_ptr<ServiceProcess>& process,
                                   const proto::ServiceChannelToManager& message) {
    RecordPtr stopped;
    {
        std::lock_guard lock(m_run.mutex);
        switch (message.body_case()) {
        case proto::ServiceChannelToManager::kReady:
            process->ready = true;
            process->names.assign(message.ready().names().begin(), message.ready().names().end());
            break;
        case proto::ServiceChannelToManager::kMainStarted:
            process->main_started[message.main_started().name()] = message.main_started().error();
            break;
        case proto::ServiceChannelToManager::kStatus: {
            SERVICE_STATUS status = status_from(message.status().status());
            RecordPtr record = record_in(*process, message.status().name());
            if (!record || status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
                break;
            record->status = status;
            if (status.dwCurrentState == SERVICE_STOPPED) {
                stopped = record;
                end_if_lingering(process);
            }
            break;
        }
        case proto::ServiceChannelToManager::kControlDone:
            // Only a caller still waiting takes an answer; unknown and late serials go nowhere.
            if (process->awaited.count(message.control_done().serial()))
                process->answers[message.control_done().serial()] = message.control_done();
            break;
        case proto::ServiceChannelToManager::BODY_NOT_SET:
            break;
        }
        m_run.changed.notify_all();
    }
    // Outside the run lock, which comes after the database's; the registry is written off the loop.
    if (stopped)
        m_database.remove_if_done(stopped);
    return stopped != nullptr;
}

// A service still running when its process ends was aborted: it shows stopped with 1067.
void ServiceSupervisor::on_exit(const std::shared_ptr<ServiceProcess>& process, int) {
    std::vector<RecordPtr> ended;
    std::vector<RecordPtr> aborted;
    {
        std::shared_lock config(m_database.mutex());
        std::lock_guard lock(m_run.mutex);
        process->exited = true;
        m_processes.erase(process);
        std::vector<RecordPtr> affected = std::move(process->services);
        process->services.clear();
        for (const auto& record : affected) {
            if (record->process != process)
                continue;
            if (record->status.dwCurrentState != SERVICE_STOPPED) {
                record->status = {record->config.type, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0};
                ++record->crashes;
                aborted.push_back(record);
            }
            record->process.reset();
            ended.push_back(record);
        }
        process->linger_timer.reset();
        m_run.changed.notify_all();
    }
    for (const auto& record : ended)
        m_database.remove_if_done(record);
    pid_t pid = process->pid();
    auto after = [this, pid, aborted] {
        m_ledger.remove(pid);
        m_database.write_removals();
        for (const auto& record : aborted)
            after_failure(record);
    };
    run_off_loop(after, after);
}

SERVICE_STATUS ServiceSupervisor::status_of(const RecordPtr& record) {
    std::lock_guard lock(m_run.mutex);
    return record->status;
}

SERVICE_STATUS ServiceSupervisor::wait_for_state(const RecordPtr& record, DWORD state,
                                                 std::chrono::milliseconds limit, bool& reached) {
    std::unique_lock lock(m_run.mutex);
    auto settled = [&] {
        DWORD now = record->status.dwCurrentState;
        return now == state || (state != SERVICE_STOPPED && now == SERVICE_STOPPED);
    };
    reached = m_run.wait_for(lock, Clock::now() + limit, settled);
    return record->status;
}

std::string ServiceSupervisor::status_text_of(const RecordPtr& record) {
    std::lock_guard lock(m_run.mutex);
    return record->status_text;
}

} // namespace ntsys::daemon
