/*
 * Runs a real ntsysd in a fresh root under /tmp and supplies the process helpers that tests build
 * on. The constructor makes the root, exports it as NTSYS_ROOT and calls start(), which spawns the
 * daemon and polls its socket until a connection succeeds. m_pid carries the state: positive while
 * a daemon is still to be reaped, -1 once it has been, so stop(), stop_within() and the destructor
 * do not wait for the same process twice. The root is removed last, after the daemon and the
 * programs its services left have been ended.
 */
#include "testing/test_instance.h"

#include "testing/instance_path.h"
#include "testing/logged_child.h"
#include "testing/started_programs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ntsys::testing {

namespace {

// Connecting, rather than looking for the file, tells a listening daemon from a socket file left
// by a killed one, which matters when start() follows a SIGKILL on the same root.
bool socket_answers(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

void reserve_environment(std::initializer_list<const char*> names) {
    for (const char* name : names)
        ::setenv(name, "", 0);
}

std::string read_text_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string program_path(const std::string& name) {
    return std::string(NTSYS_BIN_DIR) + "/" + name;
}

TestInstance::TestInstance(std::vector<std::string> extra_arguments)
    : m_arguments(std::move(extra_arguments)) {
    char pattern[] = "/tmp/ntsys-test-XXXXXX";
    // mkdtemp creates the folder with mode 0700; the chmod to 0755 lets other users, such as the
    // one in run_unprivileged(), look inside.
    m_root = ::mkdtemp(pattern);
    ::chmod(m_root.c_str(), 0755);
    ::setenv("NTSYS_ROOT", m_root.c_str(), 1);
    m_path = instance_path(m_root);
    if (!start())
        std::fprintf(stderr, "ntsysd did not answer in %s\n", m_root.c_str());
}

TestInstance::~TestInstance() {
    // A failed test's daemon says what it saw, and how it ended if it had ended by itself: that
    // tells a crash from a connection that broke, where the test's calls only failed.
    int status = 0;
    // Reaping here, ahead of stop(), keeps the fact that the daemon ended early, so its logs are
    // printed even when no test failed. With m_pid then at -1, stop() does nothing.
    bool ended_by_itself = m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid;
    if (ended_by_itself)
        m_pid = -1;
    stop();
    if (::testing::Test::HasFailure() || ended_by_itself) {
        if (ended_by_itself)
            std::fprintf(stderr, "ntsysd of %s had ended by itself: %s\n", m_root.c_str(),
                         describe_wait_status(status).c_str());
        // Its own log, and its standard error, where a crash says why.
        for (const char* name : {"ntsysd.log", "ntsysd.out"}) {
            std::string log = read_text_file(m_root + "/" + name);
            constexpr size_t shown = 8192;
            // Keeps the tail, where the end of the run is: of 10000 bytes the first 1808 are
            // dropped.
            if (log.size() > shown)
                log = "...\n" + log.substr(log.size() - shown);
            if (!log.empty())
                std::fprintf(stderr, "%s:\n%s\n", name, log.c_str());
        }
    }
    // The daemon is gone by now and can start nothing more, and the root still exists for programs
    // that are using it.
    if (size_t left = end_programs_of(m_root))
        std::fprintf(stderr, "ended %zu programs that the services of %s left running\n", left,
                     m_root.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

// On Linux, status 256 gives "exit code 1" and status 9 gives "signal Killed".
std::string describe_wait_status(int status) {
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

bool TestInstance::start() {
    std::string program = program_path("ntsysd");
    std::vector<std::string> arguments = {program, "--root", m_root};
    arguments.insert(arguments.end(), m_arguments.begin(), m_arguments.end());
    m_pid = start_logged_child(std::move(arguments), m_root + "/ntsysd.out",
                               {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus_socket(), "PATH=" + m_path});
    if (m_pid < 0)
        return false;
    // After a timeout m_pid stays set, so running() is still true and the daemon still has to be
    // stopped.
    return wait_until([&] { return socket_answers(m_root + "/run/ntsysd.sock"); }, std::chrono::seconds(10));
}

// Returns the raw wait status, for WIFEXITED and the like or describe_wait_status(); -1 means
// there was no daemon. The last wait has no time limit, unlike the one in stop_within().
int TestInstance::stop(int signal_number) {
    if (m_pid <= 0)
        return -1;
    int status = 0;
    // One that had ended already says so: a test's later failures then have their cause.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        std::fprintf(stderr, "ntsysd of %s had ended by itself: %s\n", m_root.c_str(),
                     describe_wait_status(status).c_str());
        m_pid = -1;
        return status;
    }
    ::kill(m_pid, signal_number);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
}

int TestInstance::stop_within(std::chrono::milliseconds deadline) {
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // The successful call reaps the daemon and fills in status; wait_until() returns at once on
    // true, so the predicate is not run again on a reaped pid.
    bool ended = wait_until([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, deadline);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    return ended ? status : -1;
}

bool can_drop_privileges() {
    return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr;
}

int run_unprivileged(const std::function<int()>& body) {
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return -1;
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            std::_Exit(255);
        // _Exit skips the exit handlers and static destructors copied from the test process. Only
        // the low 8 bits of the result reach the parent, so 256 would arrive as 0.
        std::_Exit(body());
    }
    if (child < 0)
        return -1;
    // A child stuck for good fails its test instead of holding the whole run up.
    int status = 0;
    if (!wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::minutes(2))) {
        std::fprintf(stderr, "the unprivileged child %d did not end in time\n", child);
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    // A child ended by a signal, as in a crash, also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the deadline catches a change during the last sleep, and makes a zero
    // deadline check once.
    return predicate();
}

std::string unserved_display() {
    int number = 4000;
    // With X4000 and X4001 present the result is ":4002".
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    return ":" + std::to_string(number);
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments) {
    // Files take any amount of output, whereas a full pipe would block the program while it is
    // being waited for.
    char out_name[] = "/tmp/ntsys-out-XXXXXX";
    char err_name[] = "/tmp/ntsys-err-XXXXXX";
    int out = ::mkstemp(out_name);
    int err = ::mkstemp(err_name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must stay unchanged until the spawn.
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ProgramResult result;
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // A signal is reported as shells do: SIGSEGV, 11, becomes 139. When the spawn fails,
        // exit_code keeps its -1.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    ::close(err);
    // Reading by name opens the file anew at its beginning; the offset of out was moved along by
    // the program's writes.
    result.output = read_text_file(out_name);
    result.errors = read_text_file(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

} // namespace ntsys::testing
