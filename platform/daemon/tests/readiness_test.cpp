// The daemon tells its starter when it serves: --daemonize returns only then (or with the
// daemon's failure), and systemd hears READY=1 and STOPPING=1 on NOTIFY_SOCKET.
#include "fd.h"
#include "instance.h"
#include "system.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

using namespace ntsys;
using ntsys::testing::program_path;

namespace {

std::string temporary_root() {
    char pattern[] = "/tmp/ntsys-ready-XXXXXX";
    return ::mkdtemp(pattern);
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
    std::filesystem::remove_all(root);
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

} // namespace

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
        std::filesystem::remove_all(root);
    }
}
