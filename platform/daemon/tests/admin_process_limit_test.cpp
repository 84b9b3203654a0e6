// One administrator's process that opens connections without end takes only what one process may
// hold: the daemon closes the rest at once, and a new process of an administrator, and an ordinary
// user, are still served.
#include "core/instance.h"
#include "testing/held_as_user.h"
#include "testing/own_user_daemon.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

using ntsys::Fd;
using ntsys::testing::closed_by_daemon;
using ntsys::testing::connect_many;
using ntsys::testing::TestInstance;

namespace {

// Whether a new process, forked from this one, is greeted by the daemon within the deadline.
bool new_process_served(const std::string& socket_path) {
    pid_t child = ::fork();
    if (child == 0)
        std::_Exit(ntsys::testing::hello_answers_at(socket_path) ? 0 : 1);
    if (child < 0)
        return false;
    int status = 0;
    bool ended = ntsys::testing::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                            std::chrono::seconds(10));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

struct LimitCase {
    const char* name;
    std::vector<std::string> arguments; // For ntsysd.
    int opened;                         // Connections this process opens.
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.name;
}

class AdministratorProcess : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AdministratorProcess, CannotTakeEveryConnection) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance(GetParam().arguments);
    std::string socket_path = ntsys::instance::socket_path(instance.root());
    std::vector<Fd> held;
    ASSERT_TRUE(connect_many(socket_path, GetParam().opened, held));
    // One process holds at most 256 connections, an administrator's too.
    int refused = GetParam().opened - 256;
    EXPECT_EQ(closed_by_daemon(held, refused, std::chrono::seconds(10)), refused) << "this process holds 256";
    EXPECT_TRUE(new_process_served(socket_path)) << "another administrator's process is served";
    int ordinary = ntsys::testing::run_unprivileged(
        [&] { return ntsys::testing::hello_answers_at(socket_path) ? 0 : 1; });
    EXPECT_EQ(ordinary, 0) << "an ordinary user is served";
}

// As shipped, past the 1,024 connections one process could once take; and with room for little
// more than one process, where the 32 kept for administrators' new processes decide.
INSTANTIATE_TEST_SUITE_P(Limits, AdministratorProcess,
                         ::testing::Values(LimitCase{"AsShipped", {}, 1100},
                                           LimitCase{"Only320InAll", {"--max-clients", "320"}, 400}),
                         [](const auto& info) { return std::string(info.param.name); });
