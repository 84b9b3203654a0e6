#include "daemon_starter.h"

#include "folder_trust.h"
#include "instance.h"
#include "system.h"

#include <ntsys/winerror.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Waits for the child to end, at most that long; false when it has not.
bool wait_for(pid_t child, int timeout_ms, int& status) {
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (pidfd.valid()) {
        pollfd ended{pidfd.get(), POLLIN, 0};
        int polled = 0;
        while ((polled = ::poll(&ended, 1, timeout_ms)) < 0 && errno == EINTR) {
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
    std::string program = daemon_program();
    std::string root_argument = root;
    char* argv[] = {program.data(), const_cast<char*>("--root"), root_argument.data(),
                    const_cast<char*>("--daemonize"), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return RPC_S_SERVER_UNAVAILABLE;
    // The daemonizing process ends once the daemon answers, or with the daemon's failure.
    int status = 0;
    if (!wait_for(child, start_timeout_ms, status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    bool ready = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ready || answers(root) ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

} // namespace ntsys::client
