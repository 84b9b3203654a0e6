/*
 * Runs the remote shell as a child process and ends it again. start_remote_shell wires the child
 * to a socket pair and hands back our end of it with a ShellProcess, which holds the pid and the
 * captured standard error. When an attempt fails, shell_failure_error turns that text into an
 * error code, and note_shell_message keeps it per thread for NtsysGetRemoteShellMessage.
 */
#include "client/remote_shell.h"

#include "core/system.h"

#include <ntsys/net.h>
#include <ntsys/winerror.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace ntsys::client {

ShellProcess::ShellProcess(pid_t pid, Fd errors)
    : m_pid(pid), m_owner(::getpid()), m_errors(std::move(errors)) {}

// The source is left with pid -1, which makes its end() do nothing: one object at a time answers
// for the child.
ShellProcess::ShellProcess(ShellProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_owner(other.m_owner), m_errors(std::move(other.m_errors)) {}

ShellProcess& ShellProcess::operator=(ShellProcess&& other) noexcept {
    if (this != &other) {
        // The shell held so far goes first, without grace; once its pid is overwritten nobody
        // could reap it.
        end(0);
        m_pid = std::exchange(other.m_pid, -1);
        m_owner = other.m_owner;
        m_errors = std::move(other.m_errors);
    }
    return *this;
}

ShellProcess::~ShellProcess() {
    end(2000);
}

void ShellProcess::kill() {
    end(0);
}

void ShellProcess::end(int grace_ms) {
    // Clearing the pid first makes a second call do nothing, as when the destructor follows
    // kill(): a reaped pid may already name another process.
    pid_t pid = std::exchange(m_pid, -1);
    if (pid <= 0 || m_owner != ::getpid())
        return;
    int status = 0;
    // A pidfd turns readable when the process ends, which gives a wait with a time limit; waitpid
    // has none. Without one the shell is killed at once.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool ended = false;
    if (pidfd.valid() && grace_ms > 0) {
        pollfd gone{pidfd.get(), POLLIN, 0};
        int polled = 0;
        while ((polled = ::poll(&gone, 1, grace_ms)) < 0 && errno == EINTR) {
        }
        ended = polled > 0;
    }
    // The child is not reaped yet, so its pid still names it here.
    if (!ended)
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string ShellProcess::errors() const {
    std::string text;
    if (!m_errors.valid())
        return text;
    char buffer[4096];
    off_t offset = 0;
    ssize_t got = 0;
    // The shell writes through a duplicate of this descriptor, which shares its file offset; pread
    // leaves that offset alone, where read would move the place the shell writes to next. The size
    // is tested before each read, so the text can pass 65536 by less than one buffer.
    while (text.size() < 65536 && (got = ::pread(m_errors.get(), buffer, sizeof(buffer), offset)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
    return text;
}

DWORD start_remote_shell(const std::vector<std::string>& arguments, Fd& stream, ShellProcess& process) {
    Fd ours;
    Fd theirs;
    if (arguments.empty() || system::socketpair(ours, theirs).is_error())
        return RPC_S_SERVER_UNAVAILABLE;
    // A memory file, not a pipe: a shell that writes much to standard error never blocks on it.
    Fd errors(::memfd_create("remote-shell-errors", MFD_CLOEXEC));
    if (!errors.valid())
        return RPC_S_SERVER_UNAVAILABLE;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes stay open across exec, while the memory file's own descriptor closes
    // there.
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.get(), STDERR_FILENO);
    // The shell gets the default signal handling, whatever this process changed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    // Blocked signals are inherited across exec just as ignored ones are, so the mask is emptied
    // too.
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // Failure comes back as the return value, not in errno. A program name without a slash is
    // looked up on PATH.
    int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return RPC_S_SERVER_UNAVAILABLE;
    // The outputs are set only now, so a failed start leaves the caller's stream and process as
    // they were.
    stream = std::move(ours);
    process = ShellProcess(pid, std::move(errors));
    return ERROR_SUCCESS;
}

DWORD shell_failure_error(const std::string& errors) {
    std::string text = errors;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The text is in lower case by now, so the words must be too. The first match decides when
    // several messages are present.
    auto says = [&text](const char* words) { return text.find(words) != std::string::npos; };
    if (says("could not resolve hostname") || says("name or service not known"))
        return ERROR_BAD_NETPATH;
    if (says("host key verification failed"))
        return ERROR_MUTUAL_AUTH_FAILED;
    if (says("permission denied"))
        return ERROR_ACCESS_DENIED;
    return RPC_S_SERVER_UNAVAILABLE;
}

namespace {

thread_local std::string t_shell_message; // What the shell of this thread's last failed attempt wrote.

} // namespace

void note_shell_message(std::string errors) {
    t_shell_message = std::move(errors);
}

} // namespace ntsys::client

// Returns the whole message's length without its terminator, however much was copied: for a
// 10-character message and nSize 4, 3 characters and a NUL are written and 10 is returned. A null
// buffer just asks for the length.
extern "C" DWORD NtsysGetRemoteShellMessage(LPSTR lpBuffer, DWORD nSize) {
    const std::string& text = ntsys::client::t_shell_message;
    if (lpBuffer && nSize > 0) {
        size_t copied = std::min<size_t>(text.size(), nSize - 1);
        std::memcpy(lpBuffer, text.data(), copied);
        lpBuffer[copied] = '\0';
    }
    return static_cast<DWORD>(text.size());
}
