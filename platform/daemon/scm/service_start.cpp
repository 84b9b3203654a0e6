// Starting services: dependencies first, then the process, then the wait for its dispatcher and
// for the main routine's thread. The lock is released while waiting, so others are served.
#include "command_line.h"
#include "log.h"
#include "scm_events.h"
#include "service_launcher.h"
#include "service_process.h"
#include "service_supervisor.h"
#include "system.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <signal.h>

#include <cstdlib>
#include <string_view>

namespace ntsys::daemon {

namespace {

constexpr int max_dependency_depth = 16;

Error refused(DWORD code, const char* context) {
    return Error::from_win32(code, context);
}

bool is_group_dependency(const std::string& name) {
    return !name.empty() && name[0] == '+';
}

bool in_table(const ServiceProcess& process, const std::string& name) {
    for (const auto& entry : process.names) {
        if (::strcasecmp(entry.c_str(), name.c_str()) == 0)
            return true;
    }
    return false;
}

// A service's program is looked for beside the daemon and in the absolute folders of its PATH only.
// The working folder (which empty or relative PATH entries stand for) may be anybody's.
std::vector<std::string> service_search_folders() {
    std::vector<std::string> folders;
    std::string own = system::executable_path();
    if (auto slash = own.rfind('/'); slash != std::string::npos)
        folders.push_back(slash == 0 ? "/" : own.substr(0, slash));
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (folder.starts_with('/'))
            folders.emplace_back(folder);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return folders;
}

} // namespace

ErrorOr<void> ServiceLauncher::start_service(const RecordPtr& record,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& display) {
    auto timeout = m_database.pipe_timeout();
    ErrorOr<void> started;
    {
        std::unique_lock lock(m_lock.mutex);
        started = start_locked(lock, record, arguments, timeout, 0, display);
    }
    m_database.write_removals();
    return started;
}

ErrorOr<void> ServiceLauncher::start_locked(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                                            const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds timeout, int depth,
                                            const std::vector<std::string>& display) {
    if (m_lock.stopping)
        return refused(ERROR_SHUTDOWN_IN_PROGRESS, "daemon stopping");
    if (record->marked_for_delete || record->removed)
        return refused(ERROR_SERVICE_MARKED_FOR_DELETE, "service");
    if (record->config.start_type == SERVICE_DISABLED)
        return refused(ERROR_SERVICE_DISABLED, "service");
    if (record->status.dwCurrentState != SERVICE_STOPPED)
        return refused(ERROR_SERVICE_ALREADY_RUNNING, "service");
    if (depth > max_dependency_depth)
        return refused(ERROR_CIRCULAR_DEPENDENCY, "dependencies");
    TRY(start_dependencies(lock, record, timeout, depth));
    // Waiting for the dependencies let others in: somebody may have started it meanwhile.
    if (record->status.dwCurrentState != SERVICE_STOPPED)
        return refused(ERROR_SERVICE_ALREADY_RUNNING, "service");
    return launch(lock, record, arguments, timeout, display);
}

ErrorOr<void> ServiceLauncher::start_dependencies(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                                                  std::chrono::milliseconds timeout, int depth) {
    auto deadline = Clock::now() + timeout;
    for (const auto& name : std::vector<std::string>(record->config.dependencies)) {
        if (is_group_dependency(name))
            continue;
        auto found = m_database.services().find(name);
        if (found == m_database.services().end() || found->second->marked_for_delete)
            return refused(ERROR_SERVICE_DEPENDENCY_DELETED, "dependency");
        RecordPtr dependency = found->second;
        if (dependency->status.dwCurrentState == SERVICE_STOPPED) {
            auto started = start_locked(lock, dependency, {}, timeout, depth + 1);
            DWORD error = win32_code_of(started);
            if (error == ERROR_CIRCULAR_DEPENDENCY)
                return started;
            if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING)
                return refused(ERROR_SERVICE_DEPENDENCY_FAIL, "dependency");
        }
        auto settled = [&] {
            DWORD state = dependency->status.dwCurrentState;
            return state == SERVICE_RUNNING || state == SERVICE_STOPPED;
        };
        if (!m_lock.wait_for(lock, deadline, settled) || dependency->status.dwCurrentState != SERVICE_RUNNING)
            return refused(m_lock.stopping ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_SERVICE_DEPENDENCY_FAIL,
                           "dependency");
    }
    return {};
}

bool ServiceLauncher::has_other_active(const ServiceProcess& process, const ServiceRecord* except) const {
    for (const auto& service : process.services) {
        if (service.get() != except && service->process.get() == &process &&
            service->status.dwCurrentState != SERVICE_STOPPED)
            return true;
    }
    return false;
}

// Share-process services of one program run in one process while any of them runs.
std::shared_ptr<ServiceProcess> ServiceLauncher::shared_process_for(const ServiceRecord& record) const {
    if (!(record.config.type & SERVICE_WIN32_SHARE_PROCESS))
        return nullptr;
    for (const auto& process : m_supervisor.processes()) {
        if (process->shared && process->ready && !process->exited &&
            process->image_path == record.config.binary_path && in_table(*process, record.name) &&
            has_other_active(*process, &record))
            return process;
    }
    return nullptr;
}

void ServiceLauncher::attach(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process) {
    record->process = process;
    process->services.push_back(record);
    record->status = {record->config.type, SERVICE_START_PENDING, 0, ERROR_SUCCESS, 0, 0, 0};
}

ErrorOr<void> ServiceLauncher::launch(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeout,
                                      const std::vector<std::string>& display) {
    if (auto shared = shared_process_for(*record)) {
        attach(record, shared);
        return start_main(lock, record, shared, arguments, Clock::now() + timeout);
    }
    auto argv = command_line::argument_vector(record->config.binary_path);
    auto file = argv.empty()
                    ? ErrorOr<std::string>(Error::from_win32(ERROR_FILE_NOT_FOUND, "empty ImagePath"))
                    : command_line::find_program(argv[0], service_search_folders());
    if (file.is_error()) {
        record->status.dwWin32ExitCode = file.error().win32_code();
        return file.error();
    }
    SpawnRequest request;
    request.program_file = file.value();
    request.argv = std::move(argv);
    request.command_line = record->config.binary_path;
    request.interactive = (record->config.type & SERVICE_INTERACTIVE_PROCESS) != 0;
    request.display = display;
    request.root = m_root;
    auto spawned = m_spawner.spawn(request);
    if (spawned.is_error()) {
        log::warning("cannot start service " + record->name + ": " + spawned.error().to_string());
        record->status.dwWin32ExitCode = spawned.error().win32_code();
        return spawned.error();
    }
    auto process = spawned.release_value();
    process->image_path = record->config.binary_path;
    process->shared = (record->config.type & SERVICE_WIN32_SHARE_PROCESS) != 0;
    attach(record, process);
    m_supervisor.watch(process);
    return await_main(lock, record, process, arguments, Clock::now() + timeout);
}

ErrorOr<void> ServiceLauncher::await_main(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                                          const std::shared_ptr<ServiceProcess>& process,
                                          const std::vector<std::string>& arguments,
                                          Clock::time_point deadline) {
    if (!m_lock.wait_for(lock, deadline, [&] { return process->ready || process->exited; }))
        return fail_start(lock, record, process,
                          m_lock.stopping ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_SERVICE_REQUEST_TIMEOUT);
    if (!process->ready)
        return fail_start(lock, record, process, ERROR_PROCESS_ABORTED);
    if (!in_table(*process, record->name))
        return fail_start(lock, record, process, ERROR_SERVICE_NOT_IN_EXE);
    return start_main(lock, record, process, arguments, deadline);
}

ErrorOr<void> ServiceLauncher::start_main(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                                          const std::shared_ptr<ServiceProcess>& process,
                                          const std::vector<std::string>& arguments,
                                          Clock::time_point deadline) {
    proto::ServiceChannelToService message;
    message.mutable_start()->set_name(record->name);
    for (const auto& argument : arguments)
        message.mutable_start()->add_arguments(argument);
    lock.unlock();
    auto sent = process->send(message);
    lock.lock();
    if (sent.is_error())
        return fail_start(lock, record, process, ERROR_PROCESS_ABORTED);
    if (!m_lock.wait_for(lock, deadline,
                         [&] { return process->main_started.count(record->name) || process->exited; }))
        return fail_start(lock, record, process,
                          m_lock.stopping ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_SERVICE_REQUEST_TIMEOUT);
    auto started = process->main_started.find(record->name);
    if (started == process->main_started.end())
        return fail_start(lock, record, process, ERROR_PROCESS_ABORTED);
    if (started->second != ERROR_SUCCESS)
        return fail_start(lock, record, process, started->second);
    return {};
}

// A start that went wrong leaves the service stopped with the reason, and its process killed.
Error ServiceLauncher::fail_start(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                                  const std::shared_ptr<ServiceProcess>& process, DWORD error) {
    if (record->process == process) {
        record->process.reset();
        record->status = {record->config.type, SERVICE_STOPPED, 0, error, 0, 0, 0};
    }
    // A process that still runs other services of a shared program keeps running.
    if (!process->exited && !has_other_active(*process, record.get()))
        process->signal(SIGKILL);
    m_lock.changed.notify_all();
    m_database.remove_if_done(record);
    std::string display_name = record->config.display_name;
    lock.unlock();
    if (error == ERROR_SERVICE_REQUEST_TIMEOUT)
        m_events.report(7009, EVENTLOG_ERROR_TYPE,
                        {std::to_string(m_database.pipe_timeout().count()), display_name});
    else
        m_events.report(7000, EVENTLOG_ERROR_TYPE, {display_name, ScmEvents::error_text(error)});
    lock.lock();
    return Error::from_win32(error, "start of " + record->name);
}

void ServiceLauncher::start_automatic_services() {
    std::vector<RecordPtr> automatic;
    {
        std::lock_guard lock(m_lock.mutex);
        for (const auto& [name, record] : m_database.services()) {
            if (record->config.start_type == SERVICE_AUTO_START)
                automatic.push_back(record);
        }
    }
    auto timeout = m_database.pipe_timeout();
    for (const auto& record : automatic) {
        std::unique_lock lock(m_lock.mutex);
        if (m_lock.stopping)
            return;
        if (record->removed || record->status.dwCurrentState != SERVICE_STOPPED)
            continue;
        DWORD error = win32_code_of(start_locked(lock, record, {}, timeout, 0));
        if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING)
            log::warning("automatic service " + record->name + " did not start: error " +
                         std::to_string(error));
    }
}

void ServiceLauncher::start_automatic() {
    m_autostart = std::thread([this] { start_automatic_services(); });
}

void ServiceLauncher::join() {
    if (m_autostart.joinable())
        m_autostart.join();
}

} // namespace ntsys::daemon
