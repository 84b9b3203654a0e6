#include "daemon_starter.h"

#include "instance.h"
#include "system.h"

#include <ntsys/winerror.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace ntsys::client {

namespace {

bool is_executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string library_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&daemon_program), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool answers(const std::string& root) { return !system::unix_connect(instance::socket_path(root)).is_error(); }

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
    auto lock = system::open_lock_file(instance::run_dir(root) + "/start.lock");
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
    int status = 0;
    ::waitpid(child, &status, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers(root))
            return ERROR_SUCCESS;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return RPC_S_SERVER_UNAVAILABLE;
}

} // namespace ntsys::client
