// The daemon tells its starter when it serves: --daemonize returns only then (or with the
// daemon's failure), a program that hands it a pipe hears as soon as the socket answers, and
// systemd hears READY=1 and STOPPING=1 on NOTIFY_SOCKET.
#include "core/fd.h"
#include "core/instance.h"
#include "core/system.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>

using namespace ntsys;
using ntsys::testing::program_path;

extern char** environ;

namespace {

std::string temporary_root() {
    char pattern[] = "/tmp/ntsys-ready-XXXXXX";
    return ::mkdtemp(pattern);
}

// Removes a root whose daemon may still be on its way out, taking its own files as it goes.
void remove_root(const std::string& root) {
    std::error_code error;
    ntsys::testing::wait_until(
        [&] {
            error.clear();
            std::filesystem::remove_all(root, error);
            return !error;
        },
        std::chrono::seconds(5));
    EXPECT_FALSE(error) << "cannot remove " << root << ": " << error.message();
}

// The pid of the daemon at the other end of a connection to the root's socket, or -1.
pid_t daemon_serving(const std::string& root) {
    auto fd = system::unix_connect(instance::socket_path(root));
    if (fd.is_error())
        return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd.value().get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : -1;
}

void stop_and_remove(const std::string& root) {
    pid_t daemon = daemon_serving(root);
    if (daemon > 0) {
        ::kill(daemon, SIGTERM);
        ntsys::testing::wait_until([&] { return ::kill(daemon, 0) != 0; }, std::chrono::seconds(10));
    }
    remove_root(root);
}

// The next datagram on the socket, or empty after the deadline.
std::string receive(int socket, int timeout_ms) {
    pollfd ready{socket, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) != 1)
        return {};
    char text[256];
    ssize_t got = ::recv(socket, text, sizeof text, 0);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// Starts `ntsysd --root ROOT --daemonize --ready-fd 3` with the write end of a pipe as descriptor 3
// and waits for the starting process; returns the read end, or an invalid one.
Fd start_with_ready_pipe(const std::string& root, int& starter_status) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    std::string program = program_path("ntsysd");
    std::vector<std::string> arguments = {program, "--root", root, "--daemonize", "--ready-fd", "3"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 3);
    pid_t starter = -1;
    int spawned = ::posix_spawn(&starter, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    write_end.reset();
    if (spawned != 0 || ::waitpid(starter, &starter_status, 0) != starter)
        return {};
    return read_end;
}

// What comes next on the pipe within the deadline: "byte", "end" or "nothing".
std::string next_on(int pipe, int timeout_ms) {
    pollfd readable{pipe, POLLIN, 0};
    if (::poll(&readable, 1, timeout_ms) != 1)
        return "nothing";
    char byte = 0;
    return ::read(pipe, &byte, 1) == 1 ? "byte" : "end";
}

} // namespace

// The starter leaves at once; the daemon says on the pipe when its socket answers, and then nobody,
// neither the daemon nor anything it starts, holds an end of the pipe any more.
TEST(Readiness, AHandedPipeHearsWhenTheSocketAnswersAndIsLetGo) {
    std::string root = temporary_root();
    int starter_status = -1;
    Fd pipe = start_with_ready_pipe(root, starter_status);
    ASSERT_TRUE(pipe.valid());
    EXPECT_TRUE(WIFEXITED(starter_status) && WEXITSTATUS(starter_status) == 0);
    ASSERT_EQ(next_on(pipe.get(), 10000), "byte");
    EXPECT_GT(daemon_serving(root), 0) << "the socket answers once the byte came";
    EXPECT_EQ(next_on(pipe.get(), 5000), "end") << "the daemon keeps its end of the pipe";
    stop_and_remove(root);
}

// A daemon that cannot serve ends its pipe without a word, so that its client knows at once.
TEST(Readiness, AHandedPipeEndsWhenTheDaemonCannotServe) {
    std::string root = temporary_root();
    // The registry's file is taken by a folder.
    std::filesystem::create_directories(root + "/registry.db");
    int starter_status = -1;
    Fd pipe = start_with_ready_pipe(root, starter_status);
    ASSERT_TRUE(pipe.valid());
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(next_on(pipe.get(), 10000), "end");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_LT(daemon_serving(root), 0);
    remove_root(root);
}

// The event logs open while the daemon already answers. When they cannot, a client that started it
// was served meanwhile, but the daemon ends, and whoever waits for --daemonize hears the failure.
TEST(Readiness, ADaemonWhoseEventLogsCannotOpenEnds) {
    std::string root = temporary_root();
    std::filesystem::create_directories(root + "/eventlog.db");
    auto started = ntsys::testing::run_program(program_path("ntsysd"), {"--root", root, "--daemonize"});
    EXPECT_EQ(started.exit_code, 1);
    EXPECT_NE(ntsys::testing::read_text_file(root + "/ntsysd.log").find("cannot open the event logs"),
              std::string::npos);
    EXPECT_LT(daemon_serving(root), 0);

    int starter_status = -1;
    Fd pipe = start_with_ready_pipe(root, starter_status);
    ASSERT_TRUE(pipe.valid());
    EXPECT_EQ(next_on(pipe.get(), 10000), "byte") << "the registry answered before the logs failed";
    EXPECT_TRUE(
        ntsys::testing::wait_until([&] { return daemon_serving(root) < 0; }, std::chrono::seconds(10)))
        << "the daemon went on without its event logs";
    remove_root(root);
}

TEST(Readiness, DaemonizeReturnsOnceTheSocketAnswersAndPassesOnAFailure) {
    std::string root = temporary_root();
    auto first = ntsys::testing::run_program(program_path("ntsysd"), {"--root", root, "--daemonize"});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_GT(daemon_serving(root), 0) << "the socket answers as soon as the starter returns";

    auto second = ntsys::testing::run_program(program_path("ntsysd"), {"--root", root, "--daemonize"});
    EXPECT_EQ(second.exit_code, 3) << "the second daemon's refusal reaches its starter";
    stop_and_remove(root);
}

// The daemon keeps none of its starter's descriptors: a pipe the starter's caller reads ends when
// the caller's own end closes, not when the daemon does, and a lock the caller held is let go.
TEST(Readiness, TheDaemonLetsGoOfWhatItsStarterInherited) {
    std::string root = temporary_root();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0); // Without close-on-exec, as a shell's or flock's descriptors are.
    auto started = ntsys::testing::run_program(program_path("ntsysd"), {"--root", root, "--daemonize"});
    ::close(ends[1]);
    ASSERT_EQ(started.exit_code, 0) << started.errors;
    ASSERT_GT(daemon_serving(root), 0);
    pollfd end{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 5000), 1) << "the running daemon still holds the pipe";
    EXPECT_TRUE(end.revents & POLLHUP);
    char byte = 0;
    EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "the pipe ended";
    ::close(ends[0]);
    stop_and_remove(root);
}

TEST(Readiness, SystemdHearsReadyAndStopping) {
    for (bool abstract : {false, true}) {
        std::string root = temporary_root();
        std::string name = abstract ? "@ntsys-notify-" + std::to_string(::getpid()) : root + "/notify";
        Fd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (abstract)
            address.sun_path[0] = '\0';
        ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
                  0);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        ntsys::testing::TestInstance instance;
        ::unsetenv("NOTIFY_SOCKET");
        ASSERT_TRUE(instance.running());
        EXPECT_EQ(receive(socket.get(), 10000), "READY=1") << name;
        instance.stop();
        EXPECT_EQ(receive(socket.get(), 10000), "STOPPING=1") << name;
        remove_root(root);
    }
}
