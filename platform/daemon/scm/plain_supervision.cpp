// Watching ordinary programs run as services, on the daemon's event loop: their end through a
// pidfd, their output lines into the event log, and what they say on the notify socket.
#include "core/log.h"
#include "daemon/scm/scm_events.h"
#include "daemon/scm/service_process.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <charconv>
#include <cstring>
#include <shared_mutex>

namespace ntsys::daemon {

namespace {

constexpr size_t read_chunk = 64 * 1024;
// Bytes taken from one pipe before the loop's other descriptors get their turn.
constexpr size_t read_per_turn = read_chunk;
// What is read of a pipe once its program has ended: more than a pipe holds, but bounded, as a
// process it left may still hold the pipe and write on.
constexpr size_t read_at_end = 4 * 1024 * 1024;
// Notices taken from the socket in one turn.
constexpr int notices_per_turn = 64;
constexpr size_t max_status_text = 1024;
constexpr size_t max_notice = 4096;

std::string rate_text(std::uint32_t rate) {
    return std::to_string(rate) + " lines a second";
}

} // namespace

ServiceSupervisor::ServiceSupervisor(ServiceDatabase& database, ScmEvents& events, const std::string& root)
    : m_database(database), m_events(events), m_ledger(root + "/service-processes"),
      m_cgroups(ServiceCgroups::find(root)) {}

void ServiceSupervisor::end_leftovers() {
    m_ledger.end_leftovers();
    if (m_cgroups)
        m_cgroups->end_leftovers();
}

ErrorOr<void> ServiceSupervisor::start_threads(EventLoop& loop) {
    // Processes a service's program leaves behind come to the daemon, which then knows them and
    // reaps them, instead of going to the computer's first process.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    TRY(m_watcher.start(loop, reap_adopted_children));
    m_output = std::make_unique<OutputWriter>(m_events.eventlog());
    TRY(m_output->start());
    return {};
}

void ServiceSupervisor::register_event_source(const std::string& service) {
    m_events.register_output_source(m_database.store(), service);
}

ErrorOr<void> ServiceSupervisor::watch_plain(const std::shared_ptr<ServiceProcess>& process) {
    PlainParts& parts = *process->plain;
    // A run in a cgroup is found there by a successor; the ledger is for those without one.
    if (!parts.cgroup)
        m_ledger.add(process->pid());
    auto watched = [&]() -> ErrorOr<void> {
        TRY(m_watcher.add(process->pidfd(), EPOLLIN,
                          [this, process](std::uint32_t) { on_plain_exit(process); }));
        TRY(m_watcher.add(parts.output.get(), EPOLLIN,
                          [this, process](std::uint32_t) { on_output(process, false); }));
        TRY(m_watcher.add(parts.errors.get(), EPOLLIN,
                          [this, process](std::uint32_t) { on_output(process, true); }));
        if (parts.notify.valid())
            TRY(m_watcher.add(parts.notify.get(), EPOLLIN,
                              [this, process](std::uint32_t) { on_notify(process); }));
        return {};
    }();
    if (watched.is_error()) {
        // The caller holds the run lock, which the handlers take: they must not be waited for.
        for (int fd : {process->pidfd(), parts.output.get(), parts.errors.get(), parts.notify.get()})
            m_watcher.drop_soon(fd);
        m_ledger.remove(process->pid());
        return watched;
    }
    m_processes.insert(process);
    return {};
}

void ServiceSupervisor::log_line(const ServiceProcess& process, DWORD event_id,
                                 std::vector<std::string> strings) {
    StoredEntry entry;
    entry.log = "Application";
    entry.source = process.services.empty() ? std::string() : process.services.front()->name;
    entry.type = event_id == output_line_event ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE;
    entry.event_id = event_id;
    entry.strings = std::move(strings);
    // The lines count against the share of the log of the account the program runs as.
    entry.user = process.plain->uid;
    if (!entry.source.empty())
        m_output->write(std::move(entry));
}

void ServiceSupervisor::drain_output(ServiceProcess& process, bool errors, bool at_end) {
    PlainParts& parts = *process.plain;
    Fd& pipe = errors ? parts.errors : parts.output;
    OutputLines& lines = errors ? parts.error_lines : parts.output_lines;
    DWORD event_id = errors ? error_line_event : output_line_event;
    char buffer[read_chunk];
    size_t taken = 0;
    bool ended = false;
    while (pipe.valid() && taken < (at_end ? read_at_end : read_per_turn)) {
        ssize_t got = ::read(pipe.get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ended = got == 0 || errno != EAGAIN;
            break;
        }
        taken += static_cast<size_t>(got);
        for (auto& line :
             lines.take(std::string_view(buffer, static_cast<size_t>(got)), OutputLines::Clock::now()))
            log_line(process, event_id, {std::move(line)});
    }
    if (ended || at_end) {
        for (auto& line : lines.finish(OutputLines::Clock::now()))
            log_line(process, event_id, {std::move(line)});
    }
    if (ended) {
        m_watcher.remove(pipe.get());
        pipe = Fd();
    }
    report_dropped(process, at_end);
}

// One entry for the lines dropped in each second that is over; a timer looks again while some wait.
void ServiceSupervisor::report_dropped(ServiceProcess& process, bool at_end) {
    PlainParts& parts = *process.plain;
    auto now = OutputLines::Clock::now();
    for (OutputLines* lines : {&parts.output_lines, &parts.error_lines}) {
        if (auto dropped = lines->take_dropped(now, at_end))
            log_line(process, dropped_lines_event, {std::to_string(dropped), rate_text(lines->rate())});
    }
    bool waiting = parts.output_lines.has_dropped() || parts.error_lines.has_dropped();
    if (!waiting || at_end) {
        parts.drop_timer.reset();
    } else if (!parts.drop_timer) {
        auto timer = WatchedTimer::after(m_watcher, std::chrono::milliseconds(1000), [this, &process] {
            // The timer is the process's own: it cannot outlive it.
            auto& timer_slot = process.plain->drop_timer;
            auto self = std::move(timer_slot);
            report_dropped(process, false);
        });
        if (!timer.is_error())
            parts.drop_timer = timer.release_value();
    }
}

void ServiceSupervisor::on_output(const std::shared_ptr<ServiceProcess>& process, bool errors) {
    drain_output(*process, errors, false);
}

void ServiceSupervisor::on_notify(const std::shared_ptr<ServiceProcess>& process) {
    PlainParts& parts = *process->plain;
    for (int turn = 0; turn < notices_per_turn; ++turn) {
        char buffer[max_notice + 1];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 16)];
        iovec io{buffer, max_notice};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        ssize_t got = ::recvmsg(parts.notify.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC | MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Descriptors sent along are not taken, and credentials are the kernel's word on the sender.
        std::optional<ucred> sender;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET)
                continue;
            if (header->cmsg_type == SCM_RIGHTS) {
                size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t at = 0; at < count; ++at) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(header) + at * sizeof(int), sizeof(int));
                    ::close(fd);
                }
            } else if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
                sender = credentials;
            }
        }
        if (static_cast<size_t>(got) > max_notice || (message.msg_flags & MSG_TRUNC))
            continue;
        if (!sender || !belongs_to(parts, process->pid(), sender->pid))
            continue;
        std::string_view text(buffer, static_cast<size_t>(got));
        while (!text.empty()) {
            auto newline = text.find('\n');
            std::string_view line = text.substr(0, newline);
            text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
            auto equals = line.find('=');
            if (equals != std::string_view::npos)
                apply_notice(*process, line.substr(0, equals), line.substr(equals + 1));
        }
    }
}

void ServiceSupervisor::apply_notice(ServiceProcess& process, std::string_view key, std::string_view value) {
    PlainParts& parts = *process.plain;
    std::lock_guard lock(m_run.mutex);
    if (process.exited || process.services.empty())
        return;
    const RecordPtr& record = process.services.front();
    if (record->process.get() != &process)
        return;
    SERVICE_STATUS& status = record->status;
    if (key == "READY" && value == "1" && status.dwCurrentState == SERVICE_START_PENDING) {
        status = {
            record->config.type, SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0, 0, 0};
    } else if (key == "STOPPING" && value == "1" && status.dwCurrentState == SERVICE_RUNNING) {
        status = {record->config.type, SERVICE_STOP_PENDING, 0, 0, 0, 0, 0};
    } else if (key == "STATUS") {
        record->status_text = std::string(value.substr(0, max_status_text));
    } else if (key == "MAINPID" && parts.own_account) {
        // Only a process of the service's own, and only for a service run as the daemon's user: a
        // program run as another account cannot make the manager watch or signal anybody else's.
        pid_t pid = 0;
        if (std::from_chars(value.data(), value.data() + value.size(), pid).ec != std::errc() ||
            !belongs_to(parts, process.pid(), pid))
            return;
        Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!pidfd.valid())
            return;
        if (parts.main_pidfd.valid())
            m_watcher.remove(parts.main_pidfd.get());
        parts.main_pid = pid;
        parts.main_pidfd = std::move(pidfd);
    } else {
        return;
    }
    m_run.changed.notify_all();
}

// The first process ended: that is the service's end, unless it named another main process that
// still runs; then that one's end is.
void ServiceSupervisor::on_plain_exit(const std::shared_ptr<ServiceProcess>& process) {
    auto status = process->reap_if_ended();
    if (!status)
        return;
    m_watcher.remove(process->pidfd());
    PlainParts& parts = *process->plain;
    // What it said before it ended still counts, MAINPID= above all.
    if (parts.notify.valid())
        on_notify(process);
    pid_t named = 0;
    {
        std::lock_guard lock(m_run.mutex);
        named = parts.main_pidfd.valid() ? parts.main_pid : 0;
    }
    if (named > 0 && ::syscall(SYS_pidfd_send_signal, parts.main_pidfd.get(), 0, nullptr, 0) == 0) {
        int pidfd = parts.main_pidfd.get();
        auto watched = m_watcher.add(pidfd, EPOLLIN, [this, process, pidfd](std::uint32_t) {
            // The daemon is every orphan's reaper, so the named process is its child by now and
            // its status can be had; else it counts as a clean end.
            siginfo_t info{};
            int wait_status = 0;
            if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0 &&
                info.si_pid != 0)
                wait_status = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
            m_watcher.remove(pidfd);
            on_main_end(process, wait_status);
        });
        if (!watched.is_error())
            return;
    }
    on_main_end(process, *status);
}

void ServiceSupervisor::on_main_end(const std::shared_ptr<ServiceProcess>& process, int wait_status) {
    PlainParts& parts = *process->plain;
    bool stop_requested = false;
    {
        std::lock_guard lock(m_run.mutex);
        stop_requested = parts.stop_requested;
    }
    // Every process of the run ends with its main process.
    size_t left = parts.cgroup ? parts.cgroup->processes().size() : 0;
    end_all_processes(parts, process->pid(), SIGKILL);
    if (left > 0 && !stop_requested && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
        log_line(*process, left_running_event, {std::to_string(left)});
    drain_output(*process, false, true);
    drain_output(*process, true, true);
    m_watcher.remove(parts.output.get());
    m_watcher.remove(parts.errors.get());
    m_watcher.remove(parts.notify.get());
    bool failed = false;
    RecordPtr record;
    {
        std::shared_lock config(m_database.mutex());
        std::lock_guard lock(m_run.mutex);
        process->exited = true;
        m_processes.erase(process);
        if (!process->services.empty() && process->services.front()->process == process) {
            record = process->services.front();
            SERVICE_STATUS status{record->config.type, SERVICE_STOPPED, 0, ERROR_SUCCESS, 0, 0, 0};
            if (stop_requested) {
            } else if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
                status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
                status.dwServiceSpecificExitCode = static_cast<DWORD>(WEXITSTATUS(wait_status));
                failed = true;
            } else if (!WIFEXITED(wait_status)) {
                status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
                failed = true;
            }
            record->status = status;
            record->status_text.reset();
            record->process.reset();
        }
        process->services.clear();
        parts.kill_timer.reset();
        parts.drop_timer.reset();
        m_run.changed.notify_all();
    }
    if (record)
        m_database.remove_if_done(record);
    // Its cgroup goes once empty, which the kill above brings about in a moment, and the next run's
    // is made then. Boxed, so that it goes where the work runs, whichever copy that is.
    auto cgroup = std::make_shared<std::shared_ptr<ServiceCgroup>>(std::move(parts.cgroup));
    auto after = [this, pid = process->pid(), cgroup, record, failed] {
        m_ledger.remove(pid);
        cgroup->reset();
        if (m_cgroups)
            m_cgroups->make_spare();
        m_database.write_removals();
        if (record && failed)
            after_failure(record);
    };
    run_off_loop(after, after);
}

std::chrono::milliseconds ServiceSupervisor::stop_grace() {
    constexpr DWORD default_grace_ms = 5000;
    auto grace =
        m_database.store().read_dword("System\\CurrentControlSet\\Control", "WaitToKillServiceTimeout");
    m_grace_ms = grace.value_or(default_grace_ms);
    return std::chrono::milliseconds(m_grace_ms.load());
}

void ServiceSupervisor::begin_plain_stop(const RecordPtr& record, ServiceProcess& process,
                                         std::chrono::milliseconds grace) {
    PlainParts& parts = *process.plain;
    if (parts.stop_requested)
        return;
    parts.stop_requested = true;
    record->status = {
        record->config.type, SERVICE_STOP_PENDING, 0, ERROR_SUCCESS, 0, 0, static_cast<DWORD>(grace.count())};
    pid_t main = process.pid();
    // With a cgroup the rest of the run ends with the main process; without one, what left the group
    // is told now, while it still descends from the main process.
    if (parts.cgroup)
        ::kill(-main, SIGTERM);
    else
        end_all_processes(parts, main, SIGTERM);
    auto timer =
        WatchedTimer::after(m_watcher, grace, [&parts, main] { end_all_processes(parts, main, SIGKILL); });
    if (timer.is_error())
        end_all_processes(parts, main, SIGKILL);
    else
        parts.kill_timer = timer.release_value();
    m_run.changed.notify_all();
}

// An ordinary program takes stop and interrogate; it has nothing that could pause or take a code.
ErrorOr<void> ServiceSupervisor::control_plain(const RecordPtr& record, DWORD control, SERVICE_STATUS& status,
                                               std::chrono::milliseconds grace) {
    auto refused = [&](DWORD code) { return Error::from_win32(code, "control of " + record->name); };
    DWORD state = record->status.dwCurrentState;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        return refused(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    if (control == SERVICE_CONTROL_INTERROGATE)
        return {};
    if (control != SERVICE_CONTROL_STOP)
        return refused(ERROR_INVALID_SERVICE_CONTROL);
    begin_plain_stop(record, *record->process, grace);
    status = record->status;
    return {};
}

} // namespace ntsys::daemon
