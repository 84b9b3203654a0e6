#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"
#include "testing/case_names.h"
#include "testing/daemon_memory.h"
#include "testing/held_as_user.h"
#include "testing/own_user_daemon.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

using namespace ntsys;
using ntsys::testing::closed_by_daemon;
using ntsys::testing::connect_many;
using ntsys::testing::free_memory_at_once_in_daemons_started_from_here;
using ntsys::testing::HeldAsUser;
using ntsys::testing::hello_answers_at;
using ntsys::testing::nobody_uid;
using ntsys::testing::OwnUserDaemon;
using ntsys::testing::resident_kib;
using ntsys::testing::TestInstance;

namespace {

Fd connect_to(const TestInstance& instance) {
    auto fd = system::unix_connect(instance::socket_path(instance.root()));
    EXPECT_FALSE(fd.is_error());
    return fd.is_error() ? Fd() : fd.release_value();
}

bool hello_answers(const TestInstance& instance) {
    return hello_answers_at(instance::socket_path(instance.root()));
}

std::string frame_header(std::uint32_t length) {
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return header;
}

} // namespace

TEST(Daemon, AnswersHelloWithComputerNameAndRights) {
    TestInstance instance({"--computer-name", "testbox"});
    Fd fd = connect_to(instance);
    proto::ClientMessage message;
    message.mutable_call()->set_serial(1);
    message.mutable_call()->mutable_hello()->set_protocol_version(1);
    ASSERT_FALSE(write_frame(fd.get(), message).is_error());
    proto::Reply reply;
    ASSERT_FALSE(read_frame(fd.get(), reply).is_error());
    EXPECT_EQ(reply.hello().computer_name(), "TESTBOX");
    EXPECT_TRUE(reply.hello().caller_is_admin()) << "the daemon's own user is an administrator";
}

TEST(Daemon, SecondDaemonOnTheSameRootRefuses) {
    TestInstance instance;
    auto result =
        ntsys::testing::run_program(ntsys::testing::program_path("ntsysd"), {"--root", instance.root()});
    EXPECT_EQ(result.exit_code, 3) << result.errors;
    EXPECT_TRUE(hello_answers(instance));
}

TEST(Daemon, UnprivilegedCallerIsReadOnly) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    int code = ntsys::testing::run_unprivileged([&] {
        auto fd = system::unix_connect(instance::socket_path(instance.root()));
        if (fd.is_error())
            return 10;
        proto::ClientMessage message;
        message.mutable_call()->set_serial(1);
        message.mutable_call()->mutable_hello();
        proto::Reply reply;
        if (write_frame(fd.value().get(), message).is_error() ||
            read_frame(fd.value().get(), reply).is_error())
            return 11;
        return reply.hello().caller_is_admin() ? 12 : 0;
    });
    EXPECT_EQ(code, 0);
}

// Each case is bytes that a broken or hostile client might send; the daemon must drop that
// connection only and keep serving.
class DaemonGarbage : public ::testing::TestWithParam<std::string> {};

TEST_P(DaemonGarbage, ClosesOnlyThatConnection) {
    TestInstance instance;
    Fd idle = connect_to(instance); // Another client, connected the whole time.
    for (int round = 0; round < 200; ++round) {
        Fd bad = connect_to(instance);
        ASSERT_FALSE(system::write_all(bad.get(), GetParam()).is_error());
        if (GetParam().size() >= 4 && GetParam().substr(0, 4) != std::string("\x10\0\0\0", 4)) {
            // A frame the daemon must refuse: it closes the connection.
            char byte;
            EXPECT_LE(::recv(bad.get(), &byte, 1, 0), 0);
        }
    }
    EXPECT_TRUE(hello_answers(instance));
    EXPECT_EQ(::kill(instance.daemon_pid(), 0), 0) << "the daemon is still alive";
}

INSTANTIATE_TEST_SUITE_P(Frames, DaemonGarbage,
                         ::testing::Values(std::string("\xff\xff\xff\x7f", 4), // absurd length
                                           std::string("\0\0\0\0", 4),         // empty frame
                                           std::string("\x10\0\0\0abc", 7),    // truncated frame
                                           std::string("\x05\0\0\0\xff\xff\xff\xff\xff", 9), // not a message
                                           std::string("GET / HTTP/1.1\r\n\r\n")), // another protocol
                         ntsys::testing::PrintedName());

TEST(Daemon, MemoryDoesNotGrowWithBadClients) {
    if (!ntsys::testing::resident_memory_is_the_daemons_own())
        GTEST_SKIP() << "the thread sanitizer's shadow memory grows with what the daemon touches";
    free_memory_at_once_in_daemons_started_from_here();
    TestInstance instance;
    auto send_garbage = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Fd bad = connect_to(instance);
            (void)system::write_all(bad.get(), std::string("\xff\xff\xff\x00garbage", 11));
            (void)system::write_all(bad.get(), std::string("\x40\0\0\0half", 8));
            // One bad client at a time, so that what is measured is memory kept, not how many
            // connection threads a busy machine had alive at once.
            pollfd closed{bad.get(), POLLIN, 0};
            ASSERT_EQ(::poll(&closed, 1, 5000), 1) << "the daemon closes a connection that sent garbage";
        }
    };
    send_garbage(300);
    ASSERT_TRUE(hello_answers(instance));
    long before = resident_kib(instance.daemon_pid());
    send_garbage(3000);
    ASSERT_TRUE(hello_answers(instance));
    long after = resident_kib(instance.daemon_pid());
    EXPECT_LT(after - before, 4096) << "resident memory grew from " << before << " KiB to " << after
                                    << " KiB";
}

TEST(Daemon, StopsCleanlyOnSigterm) {
    TestInstance instance;
    Fd client = connect_to(instance);
    int status = instance.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream log(instance.root() + "/ntsysd.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("ntsysd stopped"), std::string::npos) << text;
}

// --stop stops the root's daemon the clean way and returns once it has gone; with none running it
// says so and succeeds, so a script may stop an instance whatever its state.
TEST(Daemon, StopOptionStopsTheDaemonAndWaits) {
    TestInstance instance;
    std::string ntsysd = ntsys::testing::program_path("ntsysd");
    auto stopped = ntsys::testing::run_program(ntsysd, {"--root", instance.root(), "--stop"});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.errors;
    EXPECT_NE(stopped.output.find("stopped the daemon"), std::string::npos) << stopped.output;
    EXPECT_TRUE(system::unix_connect(instance::socket_path(instance.root())).is_error());
    std::ifstream log(instance.root() + "/ntsysd.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("ntsysd stopped"), std::string::npos) << text;
    int status = instance.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    auto again = ntsys::testing::run_program(ntsysd, {"--root", instance.root(), "--stop"});
    EXPECT_EQ(again.exit_code, 0) << again.errors;
    EXPECT_NE(again.output.find("no daemon is running"), std::string::npos) << again.output;
}

TEST(Daemon, StopOptionCannotStopAnotherUsersDaemon) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    std::string ntsysd = ntsys::testing::program_path("ntsysd");
    int code = ntsys::testing::run_unprivileged([&] {
        return ntsys::testing::run_program(ntsysd, {"--root", instance.root(), "--stop"}).exit_code;
    });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(hello_answers(instance));
}

TEST(Daemon, RepeatedMisbehaviourFillsNoLog) {
    TestInstance instance;
    for (int i = 0; i < 300; ++i) {
        Fd bad = connect_to(instance);
        ASSERT_FALSE(system::write_all(bad.get(), std::string("\0\0\0\0", 4)).is_error());
        char byte;
        // Closed once the daemon has given up on it, and so after it logged or left out the line.
        EXPECT_LE(::recv(bad.get(), &byte, 1, 0), 0);
    }
    std::string text = ntsys::testing::read_text_file(instance.root() + "/ntsysd.log");
    size_t dropped = 0;
    for (size_t at = text.find("dropping client"); at != std::string::npos;
         at = text.find("dropping client", at + 1))
        ++dropped;
    EXPECT_GE(dropped, 1u);
    EXPECT_LE(dropped, 20u) << "300 misbehaving clients in a moment give a few lines, not one each";
}

TEST(Daemon, OneUserCannotTakeEveryConnection) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    std::string socket_path = instance::socket_path(instance.root());
    // The child holds 80 connections and counts those the daemon closed at once.
    int closed = ntsys::testing::run_unprivileged([&] {
        std::vector<Fd> held;
        if (!connect_many(socket_path, 80, held))
            return 200;
        // Refused connections are closed as soon as the daemon accepts them; served ones stay quiet.
        return closed_by_daemon(held, 16, std::chrono::seconds(5));
    });
    EXPECT_EQ(closed, 16) << "64 connections of one ordinary user are served, the rest refused";
    EXPECT_TRUE(hello_answers(instance)) << "administrators are still served";
}

TEST(Daemon, AnnouncedFramesCostNothingUntilTheirBytesArrive) {
    TestInstance instance;
    ASSERT_TRUE(hello_answers(instance));
    long before = resident_kib(instance.daemon_pid());
    std::vector<Fd> announced;
    for (int i = 0; i < 64; ++i) {
        announced.push_back(connect_to(instance));
        ASSERT_FALSE(system::write_all(announced.back().get(), frame_header(max_frame_size)).is_error());
    }
    bool grew = ntsys::testing::wait_until(
        [&] { return resident_kib(instance.daemon_pid()) - before > 128 * 1024; }, std::chrono::seconds(1));
    EXPECT_FALSE(grew) << "64 announced frames of 8 MiB took the daemon from " << before << " KiB to "
                       << resident_kib(instance.daemon_pid()) << " KiB";
    EXPECT_TRUE(hello_answers(instance));
}

TEST(Daemon, ConnectionsAreKeptInReserveForAdministrators) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    // 32 clients at once, the last two for administrators: ordinary users get 30.
    TestInstance instance({"--max-clients", "32", "--admin-reserve", "2"});
    std::string socket_path = instance::socket_path(instance.root());
    HeldAsUser nobody(nobody_uid(), [&](std::vector<Fd>& held) {
        if (!connect_many(socket_path, 40, held))
            return 200;
        return closed_by_daemon(held, 10, std::chrono::seconds(5));
    });
    EXPECT_EQ(nobody.result(), 10) << "ordinary users filled their share";
    EXPECT_TRUE(hello_answers(instance)) << "an administrator still connects and is served";
    // The first administrator's slot is free again once the daemon has seen it close, which on a
    // busy machine may take a moment; the second is served within the deadline.
    EXPECT_TRUE(ntsys::testing::wait_until([&] { return hello_answers(instance); }, std::chrono::seconds(5)))
        << "the reserve is given back";
}

TEST(Daemon, ClientsAreServedWithoutAThreadEach) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the daemon as a user of its own";
    OwnUserDaemon daemon;
    ASSERT_TRUE(daemon.serving());
    // The user runs more threads than the limit allows already, so the daemon can start none: the
    // clients are served all the same, from the event loop.
    ASSERT_TRUE(daemon.limit_threads(1));
    std::vector<Fd> held;
    ASSERT_TRUE(connect_many(daemon.socket_path(), 3, held));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(hello_answers_at(daemon.socket_path())) << "client " << i << " was not served";
    EXPECT_EQ(closed_by_daemon(held, 1, std::chrono::seconds(1)), 0) << "held clients were dropped";
    EXPECT_TRUE(daemon.alive());
    ASSERT_TRUE(daemon.limit_threads(RLIM_INFINITY));
}
