// Starting services: dependencies first, then the claim, the process, and the wait for its
// dispatcher and for the main routine's thread. No lock is held while spawning or waiting.
#include "core/log.h"
#include "core/new_thread.h"
#include "core/system.h"
#include "core/windows_command_line.h"
#include "daemon/scm/scm_events.h"
#include "daemon/scm/service_launcher.h"
#include "daemon/scm/service_process.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <signal.h>

#include <cstdlib>
#include <shared_mutex>
#include <string_view>

namespace ntsys::daemon {

namespace {

// The requested service has depth 0 and each dependency level adds one, so a chain of 17 services
// passes and an 18th is refused. This limit is what ends a cycle: a service is claimed only after
// its dependencies, so in A -> B -> A the second visit still finds A stopped.
constexpr int max_dependency_depth = 16;

Error refused(DWORD code, const char* context) {
    return Error::from_win32(code, context);
}

// An empty name is not a group; it goes on to the database lookup like any other name.
bool is_group_dependency(const std::string& name) {
    return !name.empty() && name[0] == '+';
}

// Needs the run lock, which guards the names. Case is ignored, so a program may spell a service
// name differently from the registry.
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
    // For "/opt/nt/daemon" this gives "/opt/nt"; a program directly under the root gives "/"
    // rather than an empty string. A path without a slash adds nothing.
    if (auto slash = own.rfind('/'); slash != std::string::npos)
        folders.push_back(slash == 0 ? "/" : own.substr(0, slash));
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    // Each round takes the text up to the next colon, and the last entry empties the rest.
    // "/usr/bin::tools:/bin" yields "/usr/bin" and "/bin": the empty and the relative entry fail
    // the test for a leading slash.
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

ServiceLauncher::ServiceLauncher(ServiceDatabase& database, ServiceSupervisor& supervisor, ScmEvents& events,
                                 const std::string& root)
    : m_database(database), m_supervisor(supervisor), m_run(supervisor.run_lock()), m_events(events),
      m_root(root) {}

ErrorOr<void> ServiceLauncher::start_service(const RecordPtr& record,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& display) {
    // The result is kept instead of being passed through TRY, so that write_removals also runs
    // after a failed start.
    auto started = start(record, arguments, m_database.pipe_timeout(), 0, display);
    m_database.write_removals();
    return started;
}

// Whether the service may be started now; under the configuration and run locks.
ErrorOr<void> ServiceLauncher::startable(const ServiceRecord& record, Disabled disabled) const {
    // The order decides which error a caller sees when several apply: a disabled service that is
    // already running is reported as disabled on the first check, but as already running when
    // claim skips that test.
    if (m_run.stopping)
        return refused(ERROR_SHUTDOWN_IN_PROGRESS, "daemon stopping");
    if (record.marked_for_delete || record.removed)
        return refused(ERROR_SERVICE_MARKED_FOR_DELETE, "service");
    if (disabled == Disabled::Refused && record.config.start_type == SERVICE_DISABLED)
        return refused(ERROR_SERVICE_DISABLED, "service");
    // Pending and paused states count as running here too. Callers that only need the service up
    // treat this error as no failure.
    if (record.status.dwCurrentState != SERVICE_STOPPED)
        return refused(ERROR_SERVICE_ALREADY_RUNNING, "service");
    return {};
}

ErrorOr<void> ServiceLauncher::start(const RecordPtr& record, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeout, int depth,
                                     const std::vector<std::string>& display) {
    // Copied under the locks, because the configuration may change once they are released for the
    // long wait on the dependencies.
    std::vector<std::string> dependencies;
    {
        // The database lock comes before the run lock wherever both are held; taking them the
        // other way round could deadlock.
        std::shared_lock config(m_database.mutex());
        std::lock_guard lock(m_run.mutex);
        TRY(startable(*record, Disabled::Refused));
        // Tested after startable, so a service already running at that depth gives the already
        // running error, which start_dependencies accepts, and not a circular one.
        if (depth > max_dependency_depth)
            return refused(ERROR_CIRCULAR_DEPENDENCY, "dependencies");
        dependencies = record->config.dependencies;
    }
    TRY(start_dependencies(dependencies, timeout, depth));
    // Waiting for the dependencies let others in: the claim checks again.
    Claim claimed = TRY(claim(record));
    return launch(record, claimed, arguments, timeout, display);
}

ErrorOr<void> ServiceLauncher::start_dependencies(const std::vector<std::string>& dependencies,
                                                  std::chrono::milliseconds timeout, int depth) {
    // One deadline covers the waits for the whole list, while each nested start gets the full
    // timeout afresh. With 30 seconds, a first dependency that needs 10 to start and settle leaves
    // 20 for the wait on the second.
    auto deadline = Clock::now() + timeout;
    for (const auto& name : dependencies) {
        // Groups are passed over: none of their members is started or waited for.
        if (is_group_dependency(name))
            continue;
        RecordPtr dependency;
        bool stopped = false;
        {
            std::shared_lock config(m_database.mutex());
            auto found = m_database.services().find(name);
            if (found == m_database.services().end() || found->second->marked_for_delete)
                return refused(ERROR_SERVICE_DEPENDENCY_DELETED, "dependency");
            // The shared pointer keeps the record alive after the locks are released, even if the
            // service is removed meanwhile.
            dependency = found->second;
            std::lock_guard lock(m_run.mutex);
            stopped = dependency->status.dwCurrentState == SERVICE_STOPPED;
        }
        if (stopped) {
            // The dependency gets neither the caller's arguments nor its display variables; an
            // interactive one therefore falls back to the daemon's own display.
            auto started = start(dependency, {}, timeout, depth + 1);
            DWORD error = win32_code_of(started);
            // Passed up unchanged through every level, so the first caller learns of the circle;
            // other failures become a dependency failure. Already running means somebody else
            // started it after the check above, which leaves only the wait.
            if (error == ERROR_CIRCULAR_DEPENDENCY)
                return started;
            if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING)
                return refused(ERROR_SERVICE_DEPENDENCY_FAIL, "dependency");
        }
        // A successful start only means that the main routine's thread began, so the service may
        // still be start pending. Stopped also ends the wait, since a dependency that gave up need
        // not use up the deadline.
        auto settled = [&] {
            DWORD state = dependency->status.dwCurrentState;
            return state == SERVICE_RUNNING || state == SERVICE_STOPPED;
        };
        std::unique_lock lock(m_run.mutex);
        if (!m_run.wait_for(lock, deadline, settled) || dependency->status.dwCurrentState != SERVICE_RUNNING)
            return refused(m_run.stopping ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_SERVICE_DEPENDENCY_FAIL,
                           "dependency");
    }
    return {};
}

// The one place a start decides to go ahead: a stopped service becomes start pending, so a second
// start, a removal and a control all see it is taken. A share-process service joins a running
// process of its program at once.
ErrorOr<ServiceLauncher::Claim> ServiceLauncher::claim(const RecordPtr& record) {
    std::shared_lock config(m_database.mutex());
    std::lock_guard lock(m_run.mutex);
    TRY(startable(*record, Disabled::AlreadyChecked));
    Claim claimed{record->config, record->status, shared_process_for(*record)};
    record->status = {record->config.type, SERVICE_START_PENDING, 0, ERROR_SUCCESS, 0, 0, 0};
    // The process of the run before may still be ending after it reported the service stopped: its
    // end, and anything it still says, belong to that run, not to this start.
    record->process.reset();
    if (claimed.shared)
        attach(record, claimed.shared);
    return claimed;
}

// Undoes a claim for which no process was ever attached. Once one is attached, fail_start must be
// used instead, as it also detaches and kills.
Error ServiceLauncher::unclaim(const RecordPtr& record, const Claim& claimed, const Error& error) {
    {
        std::shared_lock config(m_database.mutex());
        std::lock_guard lock(m_run.mutex);
        record->status = claimed.before;
        // The type may have been reconfigured since the claim, so it is taken from the current
        // configuration and not from the saved status.
        record->status.dwServiceType = record->config.type;
        record->status.dwWin32ExitCode = error.win32_code();
        // Wakes starts that wait for this service as their dependency; they see it stopped and
        // fail without waiting for their deadline.
        m_run.changed.notify_all();
    }
    // A delete that came meanwhile waited for the service to be stopped again.
    m_database.remove_if_done(record);
    return error;
}

// Needs the run lock. The process's list may hold services that have left it, because fail_start
// clears only the record's pointer; an entry therefore counts only if its record still points back
// here.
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
    // The whole ImagePath must match, arguments included: "/opt/a -k x" and "/opt/a -k y" run
    // apart. Another service must still be active, since a process whose last service has stopped
    // may be about to end.
    for (const auto& process : m_supervisor.processes()) {
        if (process->shared && process->ready && !process->exited &&
            process->image_path == record.config.binary_path && in_table(*process, record.name) &&
            has_other_active(*process, &record))
            return process;
    }
    return nullptr;
}

// Needs the run lock. Record and process now own each other, so neither is freed until one side
// lets go.
void ServiceLauncher::attach(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process) {
    record->process = process;
    process->services.push_back(record);
}

ErrorOr<void> ServiceLauncher::launch(const RecordPtr& record, const Claim& claimed,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeout,
                                      const std::vector<std::string>& display) {
    if (claimed.shared)
        return start_main(record, claimed.shared, arguments, Clock::now() + timeout);
    const ServiceConfig& config = claimed.config;
    auto argv = command_line::argument_vector(config.binary_path);
    auto file = argv.empty()
                    ? ErrorOr<std::string>(Error::from_win32(ERROR_FILE_NOT_FOUND, "empty ImagePath"))
                    : command_line::find_program(argv[0], service_search_folders());
    if (file.is_error())
        return unclaim(record, claimed, file.error());
    SpawnRequest request;
    request.program_file = file.value();
    request.argv = std::move(argv);
    request.command_line = config.binary_path;
    request.interactive = (config.type & SERVICE_INTERACTIVE_PROCESS) != 0;
    request.display = display;
    request.root = m_root;
    request.service = record->name;
    if (config.program->plain())
        return launch_plain(record, claimed, request, Clock::now() + timeout);
    auto spawned = m_spawner.spawn(request);
    if (spawned.is_error()) {
        log::warning("cannot start service " + record->name + ": " + spawned.error().to_string());
        return unclaim(record, claimed, spawned.error());
    }
    auto process = spawned.release_value();
    process->image_path = config.binary_path;
    process->shared = (config.type & SERVICE_WIN32_SHARE_PROCESS) != 0;
    bool stopping = false;
    ErrorOr<void> watched;
    {
        // The hand-over: the daemon may have begun to stop while the process was spawned, and then
        // the supervisor no longer takes processes; the claim held, so the record is still ours.
        std::lock_guard lock(m_run.mutex);
        attach(record, process);
        stopping = m_run.stopping;
        if (!stopping)
            watched = m_supervisor.watch(process);
    }
    if (stopping)
        return fail_start(record, process, ERROR_SHUTDOWN_IN_PROGRESS);
    if (watched.is_error()) {
        // Nobody would notice its end: the process is killed, and reaped as its last owner lets go.
        log::warning("cannot start service " + record->name + ": " + watched.error().to_string());
        return fail_start(record, process, ERROR_SERVICE_NO_THREAD);
    }
    return await_main(record, process, arguments, Clock::now() + timeout);
}

ErrorOr<void> ServiceLauncher::await_main(const RecordPtr& record,
                                          const std::shared_ptr<ServiceProcess>& process,
                                          const std::vector<std::string>& arguments,
                                          Clock::time_point deadline) {
    // Three outcomes are told apart: no connection in time, an end before connecting, and a
    // dispatcher whose table lacks this service. A process that connected and then ended goes on
    // to start_main, which notices the end.
    DWORD error = ERROR_SUCCESS;
    {
        std::unique_lock lock(m_run.mutex);
        if (!m_run.wait_for(lock, deadline, [&] { return process->ready || process->exited; }))
            error = m_run.stopping ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_SERVICE_REQUEST_TIMEOUT;
        else if (!process->ready)
            error = ERROR_PROCESS_ABORTED;
        else if (!in_table(*process, record->name))
            error = ERROR_SERVICE_NOT_IN_EXE;
    }
    if (error != ERROR_SUCCESS)
        return fail_start(record, process, error);
    return start_main(record, process, arguments, deadline);
}

ErrorOr<void> ServiceLauncher::start_main(const RecordPtr& record,
                                          const std::shared_ptr<ServiceProcess>& process,
                                          const std::vector<std::string>& arguments,
                                          Clock::time_point deadline) {
    proto::ServiceChannelToService message;
    message.mutable_start()->set_name(record->name);
    for (const auto& argument : arguments)
        message.mutable_start()->add_arguments(argument);
    // Sent without the run lock, because a full channel can block the write until the socket's
    // send timeout.
    if (process->send(message).is_error())
        return fail_start(record, process, ERROR_PROCESS_ABORTED);
    DWORD error = ERROR_SUCCESS;
    {
        std::unique_lock lock(m_run.mutex);
        // The service's own answer is looked up before the exit is considered, so a process that
        // reported an error and then ended still yields that error.
        if (!m_run.wait_for(lock, deadline,
                            [&] { return process->main_started.count(record->name) || process->exited; }))
            error = m_run.stopping ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_SERVICE_REQUEST_TIMEOUT;
        else if (auto started = process->main_started.find(record->name);
                 started == process->main_started.end())
            error = ERROR_PROCESS_ABORTED;
        else
            error = started->second;
    }
    if (error != ERROR_SUCCESS)
        return fail_start(record, process, error);
    // The thread has started, but the service reports running later by itself; a caller that needs
    // it running must wait for that state.
    return {};
}

// A start that went wrong leaves the service stopped with the reason, and its process killed.
Error ServiceLauncher::fail_start(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process,
                                  DWORD error) {
    std::string display_name;
    {
        std::shared_lock config(m_database.mutex());
        std::lock_guard lock(m_run.mutex);
        // If the record no longer points to this process, its status has been settled elsewhere
        // and must not be overwritten.
        if (record->process == process) {
            record->process.reset();
            record->status = {record->config.type, SERVICE_STOPPED, 0, error, 0, 0, 0};
        }
        // A process that still runs other services of a shared program keeps running.
        if (!process->exited && !has_other_active(*process, record.get()))
            process->signal(SIGKILL);
        m_run.changed.notify_all();
        // Copied for the event below, which is reported after the locks are released.
        display_name = record->config.display_name;
    }
    m_database.remove_if_done(record);
    if (error == ERROR_SERVICE_REQUEST_TIMEOUT)
        m_events.report(7009, EVENTLOG_ERROR_TYPE,
                        {std::to_string(m_database.pipe_timeout().count()), display_name});
    else
        m_events.report(7000, EVENTLOG_ERROR_TYPE, {display_name, ScmEvents::error_text(error)});
    return Error::from_win32(error, "start of " + record->name);
}

// Returns a snapshot, so that callers can go through it without the database lock, which each
// start takes itself.
std::vector<RecordPtr> ServiceLauncher::automatic_services() const {
    std::vector<RecordPtr> automatic;
    std::shared_lock config(m_database.mutex());
    for (const auto& [name, record] : m_database.services()) {
        if (record->config.start_type == SERVICE_AUTO_START)
            automatic.push_back(record);
    }
    return automatic;
}

void ServiceLauncher::start_automatic_services(const std::vector<RecordPtr>& automatic) {
    auto timeout = m_database.pipe_timeout();
    for (const auto& record : automatic) {
        {
            std::shared_lock config(m_database.mutex());
            std::lock_guard lock(m_run.mutex);
            if (m_run.stopping)
                return;
            // One a client has made manual meanwhile is left as it asked.
            if (record->removed || record->status.dwCurrentState != SERVICE_STOPPED ||
                record->config.start_type != SERVICE_AUTO_START)
                continue;
        }
        DWORD error = win32_code_of(start(record, {}, timeout, 0));
        if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING)
            log::warning("automatic service " + record->name + " did not start: error " +
                         std::to_string(error));
    }
}

// Without their thread the automatic services stay stopped, each with the reason in its status and
// in the System log, and the daemon serves on: started here instead, they would hold up the daemon's
// readiness and its stop for as long as each one's start may take.
void ServiceLauncher::start_automatic(std::vector<RecordPtr> automatic) {
    auto thread = new_thread("the automatic services' thread",
                             [this, automatic] { start_automatic_services(automatic); });
    if (!thread.is_error()) {
        m_autostart = thread.release_value();
        return;
    }
    log::error("automatic services not started: " + thread.error().to_string() +
               "; they can be started by hand");
    for (const auto& record : automatic) {
        std::string display_name;
        {
            std::shared_lock config(m_database.mutex());
            std::lock_guard lock(m_run.mutex);
            if (record->removed || record->status.dwCurrentState != SERVICE_STOPPED)
                continue;
            record->status.dwWin32ExitCode = ERROR_SERVICE_NO_THREAD;
            display_name = record->config.display_name;
        }
        m_events.report(7000, EVENTLOG_ERROR_TYPE,
                        {display_name, ScmEvents::error_text(ERROR_SERVICE_NO_THREAD)});
    }
}

void ServiceLauncher::join() {
    // Not joinable when the thread could not be created or was joined before. The caller must not
    // hold the run or database lock, since the thread needs both to finish.
    if (m_autostart.joinable())
        m_autostart.join();
}

} // namespace ntsys::daemon
