/*
 * Starts a service's program and holds the process until it has been waited for. spawn fills the
 * plan common to both kinds of program, then branches: a dispatcher's program gets one end of a
 * socket pair for framed messages, an ordinary one gets output descriptors and no channel. Either
 * way the environment is built afresh from the daemon's before the process is made. Messages then
 * go out through send and come in through receive_ready, which keeps incomplete frames between
 * calls. Both ways of reaping set m_reaped, which tells the destructor whether there is still a
 * process to kill.
 */
#include "daemon/scm/service_process.h"

#include "core/frame.h"
#include "core/log.h"
#include "core/system.h"
#include "core/windows_command_line.h"

#include <ntsys/kernel.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace ntsys::daemon {

namespace {

// Must equal the channel's index in the descriptor list of spawn_dispatcher, since the child is
// told this number in its environment.
constexpr int child_channel_fd = 3;

// The daemon's own values of these are dropped because child_environment appends new ones; left
// in, the name would appear twice.
bool is_replaced_variable(std::string_view entry) {
    for (const char* name : {"NTSYS_ROOT=", "NTSYS_SERVICE_CHANNEL="}) {
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

// The daemon's own environment with the command line handed over, less what belongs to the desktop
// unless the service is interactive: then the starter's desktop, or the daemon's own when the starter
// had none. Services start hidden, as they have no window of their own.
std::vector<std::string> child_environment(const SpawnRequest& request) {
    // True only for an interactive service whose starter sent no display variables; the daemon's
    // own then pass the filter below.
    bool own_display = request.interactive && request.display.empty();
    std::vector<std::string> entries;
    for (auto& text : command_line::child_environment(environ, request.command_line, SW_HIDE)) {
        // The daemon's session is dropped whole, not merged: a starter that sent only
        // WAYLAND_DISPLAY must not end up with the daemon's DISPLAY beside it.
        if (is_replaced_variable(text) || (!own_display && is_display_variable(text)))
            continue;
        entries.push_back(std::move(text));
    }
    if (request.interactive)
        entries.insert(entries.end(), request.display.begin(), request.display.end());
    entries.push_back("NTSYS_ROOT=" + request.root);
    entries.push_back(std::string(service_channel_variable) + "=" + std::to_string(child_channel_fd));
    return entries;
}

// The standard streams the daemon has, for a dispatcher's process to keep; -1 for one it lacks.
int kept_stream(int fd) {
    // F_GETFD changes nothing and fails on a descriptor that is not open, which makes it a plain
    // test for existence.
    return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

// An ordinary program's environment: the daemon's less ntsys's own and the desktop's, then the
// account's, the service's own entries and the notify socket.
std::vector<std::string> plain_environment(const SpawnRequest& request,
                                           const std::vector<std::string>& added) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("NTSYS_") || text.starts_with("NOTIFY_SOCKET=") || is_display_variable(text))
            continue;
        if (request.account &&
            (text.starts_with("HOME=") || text.starts_with("USER=") || text.starts_with("LOGNAME=")))
            continue;
        entries.emplace_back(text);
    }
    if (request.account) {
        entries.push_back("HOME=" + request.account->home);
        entries.push_back("USER=" + request.account->name);
        entries.push_back("LOGNAME=" + request.account->name);
    }
    // Replaces instead of appending, so a name set twice keeps its last value. The compared name
    // includes the equals sign: setting PATH=/bin removes an older PATH= entry but leaves PATHEXT=
    // alone.
    auto set = [&entries](const std::string& entry) {
        auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(entries, [&](const std::string& old) { return old.rfind(name, 0) == 0; });
        entries.push_back(entry);
    };
    for (const auto& entry : request.program.environment)
        set(entry);
    // Applied after the service's own entries, so that on a clash the values made for this run
    // win.
    for (const auto& entry : added)
        set(entry);
    return entries;
}

} // namespace

// Both environment builders filter with this. The equals sign is part of each name, so a longer
// name that merely begins the same does not match.
bool is_display_variable(std::string_view entry) {
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY=", "XDG_RUNTIME_DIR="}) {
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

ErrorOr<std::shared_ptr<ServiceProcess>> ServiceProcess::spawn(const SpawnRequest& request) {
    SpawnPlan plan;
    plan.program = request.program_file;
    plan.argv = request.argv;
    plan.account = request.account;
    if (request.program.plain())
        return spawn_plain(request, plan);
    return spawn_dispatcher(request, plan);
}

ErrorOr<std::shared_ptr<ServiceProcess>> ServiceProcess::spawn_dispatcher(const SpawnRequest& request,
                                                                          SpawnPlan& plan) {
    Fd ours;
    Fd theirs;
    TRY(system::socketpair(ours, theirs));
    // A service that stops reading must not block the manager's writes for long.
    timeval send_timeout{2, 0};
    ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
    plan.env = child_environment(request);
    // The standard streams the daemon has, and the channel on 3.
    plan.descriptors = {-1, kept_stream(STDOUT_FILENO), kept_stream(STDERR_FILENO), theirs.get()};
    static_assert(child_channel_fd == 3);
    // The daemon's copy of the child's end closes when this function returns. Were it kept open,
    // the channel would not report its end after the child had closed its own copy.
    Spawned spawned = TRY(spawn_process(plan));
    return std::shared_ptr<ServiceProcess>(
        new ServiceProcess(spawned.pid, std::move(ours), std::move(spawned.pidfd)));
}

ErrorOr<std::shared_ptr<ServiceProcess>> ServiceProcess::spawn_plain(const SpawnRequest& request,
                                                                     SpawnPlan& plan) {
    auto parts = std::make_unique<PlainParts>();
    PlainChildEnds ends = TRY(make_plain_parts(*parts, request.program.kind, request.service));
    parts->output_lines.set_limits(
        request.program.line_limit ? request.program.line_limit : default_line_limit,
        request.program.rate_limit ? request.program.rate_limit : default_rate_limit);
    parts->error_lines.set_limits(
        request.program.line_limit ? request.program.line_limit : default_line_limit,
        request.program.rate_limit ? request.program.rate_limit : default_rate_limit);
    parts->own_account = !request.account.has_value();
    parts->uid = request.account ? request.account->uid : ::geteuid();
    parts->cgroup = request.cgroup;
    plan.env = plain_environment(request, ends.environment);
    plan.descriptors = {-1, ends.output.get(), ends.errors.get()};
    // Without a configured folder, a service with its own account starts in "/"; with neither, the
    // plan's folder is left as it was.
    if (!request.program.working_folder.empty())
        plan.working_folder = request.program.working_folder;
    else if (request.account)
        plan.working_folder = "/";
    plan.open_file_limit = request.program.open_files;
    plan.cgroup_procs = parts->cgroup ? parts->cgroup->procs_fd() : -1;
    // The descriptors in ends must stay open until this returns, as the plan holds only their
    // numbers.
    Spawned spawned = TRY(spawn_process(plan));
    std::shared_ptr<ServiceProcess> process(new ServiceProcess(spawned.pid, Fd(), std::move(spawned.pidfd)));
    // Handed over only after the spawn succeeded; on failure the unique_ptr frees the parts.
    process->plain = std::move(parts);
    return process;
}

// Blocks until the killed process is gone. A child not yet waited for keeps its number, so the
// kill cannot reach a stranger.
ServiceProcess::~ServiceProcess() {
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        reap();
    }
}

ErrorOr<void> ServiceProcess::send(const proto::ServiceChannelToService& message) {
    std::lock_guard lock(m_send_mutex);
    return write_frame(m_channel.get(), message);
}

ErrorOr<void> ServiceProcess::receive_ready(std::vector<proto::ServiceChannelToManager>& messages,
                                            size_t budget) {
    char buffer[16 * 1024];
    // The budget is checked only before a read, so the last one may overshoot: with 20000, a first
    // read of 16384 bytes allows a second of up to 16384.
    for (size_t taken = 0; taken < budget;) {
        ssize_t got = ::recv(m_channel.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return {};
        if (got <= 0)
            return Error::from_errno("the service channel", got == 0 ? EPIPE : errno);
        taken += static_cast<size_t>(got);
        m_received.append(buffer, static_cast<size_t>(got));
        size_t at = 0;
        while (m_received.size() - at >= 4) {
            // The length is four bytes, lowest first: 5, 1, 0, 0 gives 5 + 256 = 261.
            std::uint32_t size = 0;
            for (int i = 0; i < 4; ++i)
                size |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_received[at + i])) << (8 * i);
            // Checked before waiting for the body, so a bogus length cannot make the buffer grow
            // without bound.
            if (size == 0 || size > max_frame_size)
                return Error::from_errno("the service channel", EPROTO);
            // An incomplete frame stays in m_received, length included, and is parsed again from
            // its start once more bytes arrive.
            if (m_received.size() - at - 4 < size)
                break;
            if (!messages.emplace_back().ParseFromArray(m_received.data() + at + 4, static_cast<int>(size))) {
                // Takes back the entry that failed to parse; earlier messages remain for the
                // caller.
                messages.pop_back();
                return Error::from_errno("the service channel", EPROTO);
            }
            at += 4 + size;
        }
        // Trimmed once per read, not per frame, which saves moving the remaining bytes each time.
        m_received.erase(0, at);
    }
    return {};
}

void ServiceProcess::signal(int signal_number) {
    ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), signal_number, nullptr, 0);
}

std::optional<int> ServiceProcess::reap_if_ended() {
    // Zeroed because waitid also returns 0 when nothing has ended; si_pid still being 0 is what
    // tells the two apart.
    siginfo_t info{};
    if (m_reaped || ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.get()), &info, WEXITED | WNOHANG) != 0 ||
        info.si_pid == 0)
        return std::nullopt;
    m_reaped = true;
    forget_child(m_pid);
    // Rebuilds the form waitpid gives: exit code 3 becomes 0x300, death by signal 9 becomes 9.
    return info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
}

int ServiceProcess::reap() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // From here the number may belong to another process, so the destructor must no longer kill by
    // it.
    m_reaped = true;
    forget_child(m_pid);
    return status;
}

} // namespace ntsys::daemon
