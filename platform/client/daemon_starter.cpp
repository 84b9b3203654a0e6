#include "client/daemon_starter.h"

#include "core/folder_trust.h"
#include "core/instance.h"
#include "core/system.h"

#include <ntsys/winerror.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace ntsys::client {

namespace {

bool is_executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

std::string library_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&daemon_program), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool answers(const std::string& root) {
    return !instance::connect_to_daemon(root).is_error();
}

constexpr int start_timeout_ms = 10000;
// Where the daemon finds the pipe it says on that it answers.
constexpr int ready_fd = 3;

int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Waits for the daemon's byte: true once it came, false when the pipe ended first (the daemon
// failed, or another serves the root) or after the deadline.
bool wait_for_answer(int pipe, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd readable{pipe, POLLIN, 0};
        int polled = ::poll(&readable, 1, milliseconds_left(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char byte = 0;
        ssize_t got = ::read(pipe, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1;
    }
}

// Waits for the child to end until the deadline; false when it has not.
bool wait_for(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (pidfd.valid()) {
        pollfd ended{pidfd.get(), POLLIN, 0};
        int polled = 0;
        while ((polled = ::poll(&ended, 1, milliseconds_left(deadline))) < 0 && errno == EINTR) {
        }
        if (polled == 0)
            return false;
    }
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Starts ntsysd detached, handing it the write end of a pipe; the starting process it runs as
// ends at once, leaving the daemon nobody's child.
pid_t spawn_daemon(const std::string& root, int write_end) {
    std::string program = daemon_program();
    std::string root_argument = root;
    std::string fd_argument = std::to_string(ready_fd);
    char* argv[] = {program.data(),
                    const_cast<char*>("--root"),
                    root_argument.data(),
                    const_cast<char*>("--daemonize"),
                    const_cast<char*>("--ready-fd"),
                    fd_argument.data(),
                    nullptr};
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t child = -1;
    // The only descriptor the daemon gets beyond the standard streams; the pipe is close-on-exec
    // here, so no other program this process starts gets an end of it.
    if (::posix_spawn_file_actions_adddup2(&actions, write_end, ready_fd) != 0 ||
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0)
        child = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return child;
}

} // namespace

std::string daemon_program() {
    if (const char* configured = std::getenv("NTSYS_DAEMON"); configured && *configured)
        return configured;
    std::string folder = library_folder();
    for (const char* relative : {"/ntsysd", "/../bin/ntsysd"}) {
        if (!folder.empty() && is_executable(folder + relative))
            return folder + relative;
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin");
    for (std::string entry; std::getline(folders, entry, ':');) {
        if (!entry.empty() && is_executable(entry + "/ntsysd"))
            return entry + "/ntsysd";
    }
    return "ntsysd";
}

DWORD start_daemon(const std::string& root) {
    if (system::mkdir_p(instance::run_dir(root), 0755).is_error())
        return RPC_S_SERVER_UNAVAILABLE;
    // Nothing is started for, nor locked in, a folder that somebody else may have prepared.
    auto run = folder_trust::open_folder(instance::run_dir(root), folder_trust::Follow::Link);
    if (run.is_error() ||
        folder_trust::check_folder(run.value().get(), instance::run_dir(root), {::geteuid()}).is_error())
        return RPC_S_SERVER_UNAVAILABLE;
    auto lock = system::open_lock_file("/proc/self/fd/" + std::to_string(run.value().get()) + "/start.lock");
    if (lock.is_error() || system::lock_exclusive(lock.value().get(), system::LockWait::Blocking).is_error())
        return RPC_S_SERVER_UNAVAILABLE;
    if (answers(root))
        return ERROR_SUCCESS;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return RPC_S_SERVER_UNAVAILABLE;
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(start_timeout_ms);
    pid_t child = spawn_daemon(root, write_end.get());
    // Only the daemon holds the write end now, so the pipe ends when it does.
    write_end.reset();
    if (child < 0)
        return RPC_S_SERVER_UNAVAILABLE;
    bool ready = wait_for_answer(read_end.get(), deadline);
    // The starting process ended as it forked the daemon; this only reaps it.
    int status = 0;
    if (!wait_for(child, deadline, status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return ready || answers(root) ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

} // namespace ntsys::client
