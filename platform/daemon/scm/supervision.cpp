// Watching service processes: one thread per process reads its channel and notices its end at
// once through a pidfd, so nothing waits on SIGCHLD and no process is left unreaped.
#include "core/new_thread.h"
#include "daemon/scm/scm_convert.h"
#include "daemon/scm/scm_events.h"
#include "daemon/scm/service_process.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <poll.h>
#include <strings.h>

#include <shared_mutex>

namespace ntsys::daemon {

ErrorOr<void> ServiceSupervisor::watch(const std::shared_ptr<ServiceProcess>& process) {
    // In the ledger before the thread can see the end and take it out again.
    m_ledger.add(process->pid());
    auto thread = new_thread("a service's supervision thread", [this, process] { supervise(process); });
    if (thread.is_error()) {
        m_ledger.remove(process->pid());
        return thread.error();
    }
    m_processes.insert(process);
    ++m_supervisors;
    thread.value().detach();
    return {};
}

void ServiceSupervisor::supervise(std::shared_ptr<ServiceProcess> process) {
    bool channel_open = true;
    for (;;) {
        pollfd fds[2] = {{process->pidfd(), POLLIN, 0}, {channel_open ? process->channel() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Messages first: what the service said before it ended still counts.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            auto message = process->receive();
            if (message.is_error())
                channel_open = false;
            else
                on_message(process, message.value());
            m_database.write_removals();
            continue;
        }
        if (fds[0].revents & POLLIN)
            break;
    }
    while (channel_open) {
        pollfd pending = {process->channel(), POLLIN, 0};
        if (::poll(&pending, 1, 0) <= 0)
            break;
        auto message = process->receive();
        if (message.is_error())
            break;
        on_message(process, message.value());
    }
    on_exit(process, process->reap());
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

void ServiceSupervisor::on_message(const std::shared_ptr<ServiceProcess>& process,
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
    // Outside the run lock, which comes after the database's.
    if (stopped)
        m_database.remove_if_done(stopped);
}

// A service still running when its process ends was aborted: it shows stopped with 1067.
void ServiceSupervisor::on_exit(const std::shared_ptr<ServiceProcess>& process, int) {
    m_ledger.remove(process->pid());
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
    m_database.write_removals();
    for (const auto& record : aborted)
        after_failure(record);
    std::lock_guard lock(m_run.mutex);
    --m_supervisors;
    m_run.changed.notify_all();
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
