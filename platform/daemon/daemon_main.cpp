#include "daemon/daemon_main.h"

#include "core/instance.h"
#include "core/log.h"
#include "core/system.h"
#include "daemon/base/client_limits.h"
#include "daemon/base/event_loop.h"
#include "daemon/instance_lock.h"
#include "daemon/readiness.h"
#include "daemon/server.h"
#include "daemon/subsystems.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ntsys::daemon {

namespace {

// Blocks the stop signals in every thread the daemon makes, so that only sigwait() sees them.
sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return signals;
}

// Leaves the starter behind, the daemon nobody's child. Unless the starter's caller waits on a pipe
// of its own, the starting process stays until the daemon says it has started (then exits 0) or
// ends (then exits with its code), so that whoever waits for it waits exactly that long. Gives the
// daemon the pipe to say it on.
Fd detach(bool caller_waits) {
    int ends[2] = {-1, -1};
    if (!caller_waits && ::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child > 0) {
        if (caller_waits)
            std::_Exit(0);
        ::close(ends[1]);
        char ready = 0;
        ssize_t got = 0;
        while ((got = ::read(ends[0], &ready, 1)) < 0 && errno == EINTR) {
        }
        if (got == 1)
            std::_Exit(0);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    if (!caller_waits)
        ::close(ends[0]);
    ::setsid();
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    return Fd(ends[1]);
}

// A daemon started from a program must not hold that program's files for its lifetime (a lock the
// program holds, a pipe its caller reads to the end): it keeps the standard streams, and the pipe
// the program waits on until it has answered, which no service may inherit.
Fd close_inherited(int ready_fd) {
    if (ready_fd < 0) {
        ::close_range(3, ~0U, 0);
        return {};
    }
    ::close_range(3, static_cast<unsigned>(ready_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(ready_fd) + 1, ~0U, 0);
    struct stat kind {};
    if (::fstat(ready_fd, &kind) != 0 || !S_ISFIFO(kind.st_mode)) {
        ::close(ready_fd);
        return {};
    }
    ::fcntl(ready_fd, F_SETFD, FD_CLOEXEC);
    return Fd(ready_fd);
}

// Waits for a stop signal. Publishing on the network begins only once the daemon has served a
// moment: loading its library holds the lock that every new thread takes, so the first clients,
// often the very ones that started the daemon, would wait for it.
int wait_for_stop(const sigset_t& signals, Subsystems& subsystems) {
    using Clock = std::chrono::steady_clock;
    auto publish_at = Clock::now() + std::chrono::milliseconds(100);
    for (auto now = Clock::now(); now < publish_at; now = Clock::now()) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(publish_at - now).count();
        timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        int signal_number = ::sigtimedwait(&signals, nullptr, &timeout);
        if (signal_number > 0)
            return signal_number;
        if (errno != EINTR)
            break;
    }
    subsystems.start_discovery();
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    return signal_number;
}

// What the daemon's process needs before it serves: descriptors for every client it may serve, and
// large buffers (frames, replies) given back to the system when freed, so that memory a client held
// comes back after it leaves instead of staying in the heap.
void prepare_process() {
    raise_descriptor_limit();
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

} // namespace

int run_daemon(const Options& options) {
    Readiness readiness = Readiness::from_environment();
    Fd answering;
    if (options.daemonize)
        answering = close_inherited(options.ready_fd);
    // Nothing the daemon or its services do may depend on the folder it was started from.
    if (::chdir("/") != 0)
        log::warning("cannot change to /");
    // The databases and the log are the daemon's user's alone, whatever umask it was started with.
    ::umask(077);
    sigset_t signals = block_stop_signals();
    // Taken before detaching, while whoever started the daemon still reads its standard error: a
    // root it will not serve is said there. The lock is the open file's, so the detached daemon,
    // which shares it, keeps it once the starter has gone.
    auto lock = InstanceLock::try_acquire(options.root);
    if (lock.is_error()) {
        std::fprintf(stderr, "ntsysd: %s\n", lock.error().to_string().c_str());
        return lock.error().is_win32() ? 3 : 1;
    }
    if (options.daemonize) {
        readiness.set_pipe(detach(answering.valid()));
        readiness.set_answering_pipe(std::move(answering));
    }
    log::info("ntsysd starting for " + options.root);
    prepare_process();
    auto loop = EventLoop::try_create();
    if (!loop.is_error()) {
        if (auto started = loop.value()->start(); started.is_error())
            loop = started.error();
    }
    if (loop.is_error()) {
        log::error("cannot start: " + loop.error().to_string());
        return 1;
    }
    auto subsystems = Subsystems::try_create(options, *loop.value());
    if (subsystems.is_error()) {
        log::error("cannot start: " + subsystems.error().to_string());
        return 1;
    }
    auto server = Server::try_create(instance::socket_path(options.root), *subsystems.value(), *loop.value());
    if (server.is_error()) {
        log::error("cannot listen: " + server.error().to_string());
        return 1;
    }
    readiness.answering();
    subsystems.value()->daemon_started();
    log::info("serving as computer " + subsystems.value()->registry().computer_name());
    int exit_code = 0;
    // The event logs open while the client that started the daemon is served already; the others
    // waiting learn that the daemon has started once they are open, and without them it ends.
    if (auto opened = subsystems.value()->eventlog().opened(); opened.is_error()) {
        log::error("cannot open the event logs: " + opened.error().to_string());
        exit_code = 1;
    } else {
        readiness.ready();
        int signal_number = wait_for_stop(signals, *subsystems.value());
        log::info(std::string("stopping on ") + strsignal(signal_number));
    }
    readiness.stopping();
    subsystems.value()->daemon_stopping();
    server.value()->shut_down();
    ::unlink(instance::socket_path(options.root).c_str());
    log::info("ntsysd stopped");
    return exit_code;
}

int run_stdio_bridge(const Options& options) {
    ::signal(SIGPIPE, SIG_IGN);
    auto socket = instance::connect_to_daemon(options.root);
    if (socket.is_error()) {
        std::fprintf(stderr, "ntsysd: %s\n", socket.error().to_string().c_str());
        return 1;
    }
    int fd = socket.value().get();
    char buffer[65536];
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return 1;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (got <= 0)
                return 0;
            int to = i == 0 ? fd : STDOUT_FILENO;
            if (::write(to, buffer, static_cast<size_t>(got)) != got)
                return 0;
        }
    }
}

} // namespace ntsys::daemon
