#include "service_process.h"

#include "command_line.h"
#include "frame.h"
#include "system.h"

#include <ntsys/kernel.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace ntsys::daemon {

namespace {

constexpr int child_channel_fd = 3;

bool is_display_variable(std::string_view entry) {
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY=", "XDG_RUNTIME_DIR="}) {
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

bool is_replaced_variable(std::string_view entry) {
    for (const char* name : {"NTSYS_ROOT=", "NTSYS_SERVICE_CHANNEL="}) {
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

// The daemon's own environment with the command line handed over, less what belongs to the desktop
// unless the service is interactive. Services start hidden, as they have no window of their own.
std::vector<std::string> child_environment(const SpawnRequest& request) {
    std::vector<std::string> entries;
    for (auto& text : command_line::child_environment(environ, request.command_line, SW_HIDE)) {
        if (is_replaced_variable(text) || (!request.interactive && is_display_variable(text)))
            continue;
        entries.push_back(std::move(text));
    }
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

// Signals the daemon blocks or ignores are the child's to handle again, in its own process group.
void prepare_attributes(posix_spawnattr_t& attributes) {
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

ErrorOr<pid_t> spawn_with_channel(const SpawnRequest& request, int channel_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel_fd, child_channel_fd);
    posix_spawnattr_t attributes;
    prepare_attributes(attributes);
    std::vector<std::string> arguments = request.argv;
    std::vector<std::string> environment = child_environment(request);
    auto argv = pointers_to(arguments);
    auto envp = pointers_to(environment);
    pid_t pid = 0;
    int result =
        ::posix_spawn(&pid, request.program_file.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return Error::from_errno("posix_spawn " + request.program_file, result);
    return pid;
}

} // namespace

ErrorOr<std::shared_ptr<ServiceProcess>> ServiceProcess::spawn(const SpawnRequest& request) {
    Fd ours;
    Fd theirs;
    TRY(system::socketpair(ours, theirs));
    // dup2 onto the same number would leave close-on-exec set, so move it out of the way first.
    if (theirs.get() == child_channel_fd)
        theirs = Fd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, child_channel_fd + 1));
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
