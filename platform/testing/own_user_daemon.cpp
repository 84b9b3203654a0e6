/*
 * Runs ntsysd in a forked child under a numeric user id and watches it from the test process. The
 * constructor settles uid and root, binds a datagram socket, forks, and waits for READY=1 there
 * before it tries a hello. After that m_pid and m_status carry the state: reap() collects the wait
 * status, and alive(), stop() and the destructor rely on it. API calls go through run_as_user(),
 * whose child hands its result back as an exit code or through a pipe.
 */
#include "testing/own_user_daemon.h"

#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"
#include "testing/test_instance.h"

#include <ntsys/sc_handle.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace ntsys::testing {

bool hello_answers_at(const std::string& socket_path) {
    auto connected = system::unix_connect(socket_path);
    if (connected.is_error())
        return false;
    Fd fd = connected.release_value();
    timeval patience{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    proto::ClientMessage message;
    message.mutable_call()->set_serial(7);
    message.mutable_call()->mutable_hello()->set_protocol_version(1);
    if (write_frame(fd.get(), message).is_error())
        return false;
    proto::Reply reply;
    return !read_frame(fd.get(), reply).is_error() && reply.serial() == 7 && reply.has_hello();
}

// Process 4321 gets 3004321. Code that forks asks for the id beforehand, since a child making the
// first call would compute it from its own pid.
uid_t OwnUserDaemon::uid() {
    // Taken once, so that forked children do not take theirs.
    static const uid_t own = 3000000 + static_cast<uid_t>(::getpid());
    return own;
}

OwnUserRoot::~OwnUserRoot() {
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

// mkdtemp opens the folder to its owner alone, so it must change hands before the daemon can use
// it. A refused chown gives an empty string, on which the constructor starts nothing.
std::string OwnUserDaemon::make_root() {
    char pattern[] = "/tmp/ntsys-own-user-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    if (::chown(root.c_str(), uid(), uid()) != 0)
        return {};
    return root;
}

int OwnUserDaemon::run_as_user(const std::function<int()>& body, std::chrono::milliseconds deadline) {
    uid_t user = uid();
    pid_t child = ::fork();
    if (child == 0) {
        // Groups and group id go first, because after setuid the child may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            std::_Exit(255);
        // _Exit skips the exit handlers and stream buffers copied from the test process. Only the
        // low eight bits get through: 256 would arrive as 0.
        std::_Exit(body());
    }
    if (child < 0)
        return -1;
    int status = 0;
    if (!wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, deadline)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An early return leaves m_pid at -1, so alive() is false and stop() gives -1. A root passed in is
// not owned and outlives the object.
OwnUserDaemon::OwnUserDaemon(rlim_t thread_limit, const std::string& root)
    : m_root(root.empty() ? make_root() : root), m_own_root(root.empty()) {
    if (m_root.empty())
        return;
    uid_t user = uid();
    // It says when it serves on a socket of the abstract namespace, which its user may reach.
    static int started = 0;
    std::string notify = "@ntsys-own-user-" + std::to_string(::getpid()) + "-" + std::to_string(++started);
    Fd readiness(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zero byte left at sun_path[0] marks the abstract namespace, where the text has its '@'.
    // For "@ntsys-own-user-4321-1", 22 characters, 21 are copied and the length below counts 22;
    // trailing zeros would become part of the name.
    std::memcpy(address.sun_path + 1, notify.data() + 1, notify.size() - 1);
    if (::bind(readiness.get(), reinterpret_cast<sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + notify.size())) != 0)
        return;
    std::string variable = "NOTIFY_SOCKET=" + notify;
    // The sanitizer's leak check at the end needs a thread of its own, which a daemon at its limit
    // may not get.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string no_leak_check =
        std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0";
    std::vector<char*> environment = {variable.data()};
    if (thread_limit != RLIM_INFINITY)
        environment.push_back(no_leak_check.data());
    for (char** entry = environ; *entry; ++entry) {
        // The merged entry replaces the inherited one: verbosity=1 becomes
        // verbosity=1:detect_leaks=0.
        if (thread_limit == RLIM_INFINITY || std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0)
            environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    std::string program = program_path("ntsysd");
    // If the test process died before the child set its death signal, that signal would never
    // come; the child notices by comparing this pid with getppid().
    pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // After the change of user, which clears the death signal.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0 ||
            ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            std::_Exit(126);
        rlimit limit{};
        ::getrlimit(RLIMIT_NPROC, &limit);
        // Only the soft limit moves, so limit_threads() can raise it again up to the hard one.
        // RLIM_INFINITY is the largest value and so yields the hard limit.
        limit.rlim_cur = std::min(thread_limit, limit.rlim_max);
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
            std::_Exit(125);
        ::execle(program.c_str(), program.c_str(), "--root", m_root.c_str(), nullptr, environment.data());
        std::_Exit(127);
    }
    // The socket is read before alive() in each round, so a READY=1 sent just before the daemon
    // ended still counts; the hello then decides m_serving.
    wait_until(
        [&] {
            pollfd said{readiness.get(), POLLIN, 0};
            char text[64] = {};
            if (::poll(&said, 1, 10) > 0 && ::recv(readiness.get(), text, sizeof(text) - 1, 0) > 0)
                m_ready = std::string(text).find("READY=1") != std::string::npos;
            return m_ready || !alive();
        },
        std::chrono::seconds(10));
    m_serving = m_ready && hello_answers_at(socket_path());
}

OwnUserDaemon::~OwnUserDaemon() {
    if (alive()) {
        ::kill(m_pid, SIGKILL);
        // The daemon must have ended before its root is removed, or it could still write there.
        reap(true);
    }
    if (m_own_root) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
}

std::string OwnUserDaemon::socket_path() const {
    return instance::socket_path(m_root);
}

// Collects the status once. While m_status is -1 nothing has been collected; afterwards waitpid is
// not called again, as the system may reuse the pid.
bool OwnUserDaemon::reap(bool wait) {
    int status = 0;
    if (m_pid <= 0 || m_status != -1 || ::waitpid(m_pid, &status, wait ? 0 : WNOHANG) != m_pid)
        return false;
    m_status = status;
    return true;
}

bool OwnUserDaemon::alive() {
    reap(false);
    return m_pid > 0 && m_status == -1;
}

// Gives the raw wait status: 0 for exit code 0, 256 for exit code 1. After the forced kill it
// returns -1 but m_status holds 9, which a second call returns.
int OwnUserDaemon::stop(std::chrono::milliseconds deadline) {
    if (!alive())
        return m_status;
    ::kill(m_pid, SIGTERM);
    if (wait_until([&] { return !alive(); }, deadline))
        return m_status;
    ::kill(m_pid, SIGKILL);
    reap(true);
    return -1;
}

// The hard limit is read first and written back unchanged. Threads already running stay when the
// new limit is below their number; it only stops new ones.
bool OwnUserDaemon::limit_threads(rlim_t most) const {
    uid_t user = uid();
    pid_t helper = ::fork();
    if (helper == 0) {
        rlimit limit{};
        if (::setgid(user) != 0 || ::setuid(user) != 0 ||
            ::prlimit(m_pid, RLIMIT_NPROC, nullptr, &limit) != 0)
            std::_Exit(1);
        limit.rlim_cur = std::min(most, limit.rlim_max);
        std::_Exit(::prlimit(m_pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 2);
    }
    int status = 0;
    return helper > 0 && ::waitpid(helper, &status, 0) == helper && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

int OwnUserDaemon::threads() const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    }
    return 0;
}

namespace {

// Each process of the user with its threads.
std::vector<std::pair<pid_t, int>> processes_of(uid_t user) {
    std::vector<std::pair<pid_t, int>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // Names that are not numbers, such as "self", give 0 and are skipped. A process that ends
        // during the scan has no readable status and drops out too.
        pid_t pid = std::atoi(entry.path().filename().c_str());
        std::ifstream status(entry.path() / "status");
        int threads = 0;
        bool ours = false;
        for (std::string line; pid > 0 && std::getline(status, line);) {
            // The first id on this line is the real user id, by which RLIMIT_NPROC counts.
            if (line.rfind("Uid:", 0) == 0)
                ours = std::strtoul(line.c_str() + 4, nullptr, 10) == user;
            else if (line.rfind("Threads:", 0) == 0)
                threads = std::atoi(line.c_str() + 8);
        }
        if (ours)
            found.emplace_back(pid, threads);
    }
    return found;
}

} // namespace

int OwnUserDaemon::user_tasks() {
    int tasks = 0;
    for (const auto& [pid, threads] : processes_of(uid()))
        tasks += threads;
    return tasks;
}

int OwnUserDaemon::other_processes() const {
    int others = 0;
    for (const auto& [pid, threads] : processes_of(uid()))
        others += pid != m_pid;
    return others;
}

bool OwnUserDaemon::wait_for_discovery() const {
    return wait_until(
        [&] {
            std::string log = read_text_file(m_root + "/ntsysd.log");
            return log.find("for discovery") != std::string::npos ||
                   log.find("no Avahi client library") != std::string::npos;
        },
        std::chrono::seconds(10));
}

bool OwnUserDaemon::install_test_service(const std::string& name, DWORD start_type) const {
    std::string command =
        program_path("ntsys_test_service") + " --name " + name + " --log " + m_root + "/" + name + ".log";
    return run_as_user([&] {
               ::setenv("NTSYS_ROOT", m_root.c_str(), 1);
               ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
               ScHandle service(manager ? CreateServiceA(manager.get(), name.c_str(), name.c_str(),
                                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                                         start_type, SERVICE_ERROR_NORMAL, command.c_str(),
                                                         nullptr, nullptr, nullptr, nullptr, nullptr)
                                        : nullptr);
               return service ? 0 : 1;
           }) == 0;
}

SERVICE_STATUS OwnUserDaemon::service_status(const std::string& name) const {
    int ends[2];
    SERVICE_STATUS status{};
    if (::pipe(ends) != 0)
        return status;
    // The structure does not fit in an exit code, so it crosses by pipe. The child writes zeros
    // when the service cannot be opened.
    run_as_user([&] {
        ::setenv("NTSYS_ROOT", m_root.c_str(), 1);
        ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
        ScHandle service(manager ? OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
        SERVICE_STATUS found{};
        if (service)
            QueryServiceStatus(service.get(), &found);
        return ::write(ends[1], &found, sizeof(found)) == sizeof(found) ? 0 : 1;
    });
    ::close(ends[1]);
    // With the write end closed here, a child that ended without writing gives end of file instead
    // of a read that never returns.
    if (::read(ends[0], &status, sizeof(status)) != sizeof(status))
        status = {};
    ::close(ends[0]);
    return status;
}

} // namespace ntsys::testing
