// Controls sent to running services, and the stop of every service when the daemon ends.
#include "log.h"
#include "scm_convert.h"
#include "scm_service.h"
#include "service_process.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <signal.h>

namespace ntsys::daemon {

namespace {

constexpr DWORD default_stop_grace_ms = 5000;
constexpr auto terminate_grace = std::chrono::seconds(2);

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

DWORD ScmService::control_service(const RecordPtr& record, DWORD control, SERVICE_STATUS& status) {
    auto timeout = pipe_timeout();
    std::unique_lock lock(m_mutex);
    status = record->status;
    DWORD state = status.dwCurrentState;
    if (state == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    auto process = record->process;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || !process || !process->ready)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (!is_accepted(control, status.dwControlsAccepted))
        return ERROR_INVALID_SERVICE_CONTROL;
    std::uint64_t serial = m_next_serial++;
    process->awaited.insert(serial);
    lock.unlock();
    auto sent = process->send(control_message(serial, record->name, control));
    lock.lock();
    if (sent.is_error()) {
        process->awaited.erase(serial);
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    wait_for(lock, Clock::now() + timeout, [&] { return process->answers.count(serial) || process->exited; });
    process->awaited.erase(serial);
    if (auto answer = process->answers.find(serial); answer != process->answers.end()) {
        status = status_from(answer->second.status());
        DWORD error = answer->second.error();
        process->answers.erase(answer);
        return error;
    }
    status = record->status;
    if (process->exited)
        return control == SERVICE_CONTROL_STOP ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
    if (m_stopping)
        return ERROR_SHUTDOWN_IN_PROGRESS;
    std::string display_name = record->config.display_name;
    lock.unlock();
    report_event(7011, EVENTLOG_ERROR_TYPE, {std::to_string(timeout.count()), display_name});
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

// Asks each running service to stop; answers to these controls are not waited for one by one.
void ScmService::stop_all_processes() {
    std::vector<std::pair<std::shared_ptr<ServiceProcess>, std::string>> running;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, record] : m_services) {
            if (record->process && !record->process->exited &&
                record->status.dwCurrentState != SERVICE_STOPPED)
                running.emplace_back(record->process, record->name);
        }
    }
    for (const auto& [process, name] : running)
        (void)process->send(control_message(0, name, SERVICE_CONTROL_STOP));
}

void ScmService::wait_for_exits(Clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline, [&] { return m_processes.empty(); });
}

void ScmService::daemon_stopping() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped_all)
            return;
        m_stopped_all = true;
        m_stopping = true;
        m_changed.notify_all();
    }
    if (m_autostart.joinable())
        m_autostart.join();
    // The time services get to stop before they are terminated, in ms, as the registry may set it.
    auto grace = m_store.read_dword("System\\CurrentControlSet\\Control", "WaitToKillServiceTimeout");
    stop_all_processes();
    wait_for_exits(Clock::now() + std::chrono::milliseconds(grace.value_or(default_stop_grace_ms)));
    for (int signal_number : {SIGTERM, SIGKILL}) {
        {
            std::lock_guard lock(m_mutex);
            for (const auto& process : m_processes)
                process->signal(signal_number);
        }
        wait_for_exits(Clock::now() + terminate_grace);
    }
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_supervisors == 0; }))
            log::warning("service supervision threads did not end");
    }
    write_removals();
}

} // namespace ntsys::daemon
