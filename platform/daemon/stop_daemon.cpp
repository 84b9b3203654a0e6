#include "daemon/stop_daemon.h"

#include "core/instance.h"
#include "core/system.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace ntsys::daemon {

namespace {

// The daemon stops its services first, and each of them may take its time.
constexpr auto stop_deadline = std::chrono::minutes(2);

// Gone, or ended and only waiting for its parent to collect it.
bool has_ended(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    auto state_at = line.rfind(')');
    return state_at != std::string::npos && line.compare(state_at + 1, 2, " Z") == 0;
}

} // namespace

int stop_daemon(const Options& options) {
    const std::string& root = options.root;
    // The process at the other end of the root's socket, in a run folder to be trusted, is the daemon
    // that serves it.
    auto socket = instance::connect_to_daemon(root);
    if (socket.is_error()) {
        if (socket.error().is_errno(ENOENT) || socket.error().is_errno(ECONNREFUSED)) {
            std::printf("ntsysd: no daemon is running for %s\n", root.c_str());
            return 0;
        }
        std::fprintf(stderr, "ntsysd: %s\n", socket.error().to_string().c_str());
        return 1;
    }
    auto daemon = system::peer_credentials(socket.value().get());
    if (daemon.is_error()) {
        std::fprintf(stderr, "ntsysd: %s\n", daemon.error().to_string().c_str());
        return 1;
    }
    pid_t pid = daemon.value().pid;
    if (daemon.value().uid != ::getuid() && ::getuid() != 0) {
        std::fprintf(stderr, "ntsysd: the daemon of %s (pid %d) runs as another user\n", root.c_str(),
                     int(pid));
        return 1;
    }
    socket.value().reset(); // The daemon sees a client come and go, nothing more.
    if (::kill(pid, SIGTERM) != 0 && errno != ESRCH) {
        std::fprintf(stderr, "ntsysd: cannot stop pid %d: %s\n", int(pid), std::strerror(errno));
        return 1;
    }
    auto deadline = std::chrono::steady_clock::now() + stop_deadline;
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "ntsysd: the daemon of %s (pid %d) has not stopped\n", root.c_str(),
                         int(pid));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("ntsysd: stopped the daemon of %s (pid %d)\n", root.c_str(), int(pid));
    return 0;
}

} // namespace ntsys::daemon
