#include "daemon/scm/service_process.h"

#include "core/frame.h"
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

constexpr int child_channel_fd = 3;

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
    bool own_display = request.interactive && request.display.empty();
    std::vector<std::string> entries;
    for (auto& text : command_line::child_environment(environ, request.command_line, SW_HIDE)) {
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

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A descriptor at or above the lowest one the child keeps clear, close-on-exec.
Fd moved_above(Fd fd, int lowest) {
    if (!fd.valid() || fd.get() >= lowest)
        return fd;
    return Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest));
}

// Between fork and exec only async-signal-safe calls: the daemon has other threads.
[[noreturn]] void become_service(const SpawnRequest& request, char** argv, char** envp, int channel_fd,
                                 int report_fd, pid_t manager) {
    // Dies with the manager's spawning thread, which lives as long as the manager.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != manager)
        ::_exit(127);
    // Signals the daemon blocks or ignores are the child's to handle again, in its own process group.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        ::sigaction(number, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);
    // The daemon keeps its own files private with umask 077; a service creates files as programs
    // usually do.
    ::umask(022);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(channel_fd, child_channel_fd) < 0)
        ::_exit(127);
    // The channel and the standard streams only: nothing else the daemon holds or inherited.
    ::close_range(child_channel_fd + 1, report_fd - 1, 0);
    ::close_range(report_fd + 1, ~0U, 0);
    ::execve(request.program_file.c_str(), argv, envp);
    int error = errno;
    (void)!::write(report_fd, &error, sizeof(error));
    ::_exit(127);
}

ErrorOr<pid_t> spawn_with_channel(const SpawnRequest& request, int channel_fd) {
    std::vector<std::string> arguments = request.argv;
    std::vector<std::string> environment = child_environment(request);
    auto argv = pointers_to(arguments);
    auto envp = pointers_to(environment);
    // The child writes the exec's error here; the pipe closes unwritten when the exec succeeds.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error::from_errno("pipe2");
    Fd report_in(ends[0]);
    Fd report_out = moved_above(Fd(ends[1]), child_channel_fd + 1);
    if (!report_out.valid())
        return Error::from_errno("fcntl");
    pid_t manager = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        return Error::from_errno("fork");
    if (pid == 0)
        become_service(request, argv.data(), envp.data(), channel_fd, report_out.get(), manager);
    report_out = Fd();
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report_in.get(), &error, sizeof(error))) < 0 && errno == EINTR) {
    }
    if (got <= 0)
        return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // An executable file that is no program the system can run, such as a text without "#!".
    if (error == ENOEXEC)
        return Error::from_win32(ERROR_BAD_EXE_FORMAT, "exec " + request.program_file);
    return Error::from_errno("exec " + request.program_file, error);
}

} // namespace

bool is_display_variable(std::string_view entry) {
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY=", "XDG_RUNTIME_DIR="}) {
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

ErrorOr<std::shared_ptr<ServiceProcess>> ServiceProcess::spawn(const SpawnRequest& request) {
    Fd ours;
    Fd theirs;
    TRY(system::socketpair(ours, theirs));
    // dup2 onto the same number would leave close-on-exec set, so move it out of the way first.
    theirs = moved_above(std::move(theirs), child_channel_fd + 1);
    if (!theirs.valid())
        return Error::from_errno("fcntl");
    // A service that stops reading must not block the manager's writes for long.
    timeval send_timeout{2, 0};
    ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
    pid_t pid = TRY(spawn_with_channel(request, theirs.get()));
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) {
        auto error = Error::from_errno("pidfd_open");
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return error;
    }
    return std::shared_ptr<ServiceProcess>(new ServiceProcess(pid, std::move(ours), std::move(pidfd)));
}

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

ErrorOr<proto::ServiceChannelToManager> ServiceProcess::receive() {
    proto::ServiceChannelToManager message;
    TRY(read_frame(m_channel.get(), message));
    return message;
}

void ServiceProcess::signal(int signal_number) {
    ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), signal_number, nullptr, 0);
}

int ServiceProcess::reap() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return status;
}

} // namespace ntsys::daemon
