/*
 * Works out an instance's root folder from the environment, builds the paths below it and connects
 * to the daemon's socket there. Nothing is cached, so a changed environment shows in the next
 * call.
 */
#include "core/instance.h"

#include "core/folder_trust.h"
#include "core/system.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ntsys::instance {

namespace {

std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

// "/a//" becomes "/a", but a lone "/" stays. is_default_root compares plain text and relies on
// this.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string default_root() {
    // A relative value is ignored, as if the variable were not set.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return without_trailing_slash(state) + "/ntsys";
    return home_dir() + "/.local/state/ntsys";
}

std::string root_from_environment() {
    if (const char* root = std::getenv("NTSYS_ROOT"); root && *root)
        return without_trailing_slash(root);
    return default_root();
}

bool is_default_root(const std::string& root) {
    return without_trailing_slash(root) == default_root();
}

std::string run_dir(const std::string& root) {
    return root + "/run";
}
std::string socket_path(const std::string& root) {
    return run_dir(root) + "/ntsysd.sock";
}
std::string com_dir(const std::string& root) {
    return run_dir(root) + "/com";
}

ErrorOr<Fd> connect_to_daemon(const std::string& root) {
    std::string folder = run_dir(root);
    // `run` must stay open until unix_connect returns, because the socket's path names the folder
    // by this descriptor's number. That also keeps the path short, however long the root is.
    auto run = TRY(folder_trust::open_folder(folder, folder_trust::Follow::Link));
    TRY(folder_trust::check_folder(run.get(), folder, {::geteuid(), 0}));
    // Through the folder just checked, so that it cannot be swapped for another in between.
    return system::unix_connect("/proc/self/fd/" + std::to_string(run.get()) + "/ntsysd.sock");
}

} // namespace ntsys::instance
