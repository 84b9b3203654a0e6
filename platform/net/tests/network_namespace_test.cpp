// Namespaces that a killed test left behind are removed by the next one, and only those.
#include "testing/network_namespace.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using ntsys::testing::NetworkNamespace;
using ntsys::testing::run_program;

namespace {

constexpr const char* ip = "/usr/sbin/ip";

// The command name in /proc stat stands in parentheses and may itself hold spaces or a ')', so
// parsing starts two characters past the last ')', at field 3. The loop reads on and keeps field
// 22, the start time, which tells two processes with the same id apart.
std::string start_time_of(pid_t pid) {
    std::string stat = ntsys::testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return field;
}

bool exists(const std::string& name) {
    return ::access(("/run/netns/" + name).c_str(), F_OK) == 0;
}

} // namespace

TEST(NetworkNamespace, LeftoversOfKilledTestsAreRemovedAndNothingElse) {
    if (std::string reason = ntsys::testing::network_namespace_skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    // A test process that is gone: its id and start time, taken while it ran.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pid_t dead = ::fork();
    if (dead == 0) {
        ::close(ends[1]);
        char byte;
        (void)!::read(ends[0], &byte, 1);
        std::_Exit(0);
    }
    std::string dead_start = start_time_of(dead);
    ::close(ends[1]);
    ::close(ends[0]);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    std::string own = std::to_string(::getpid());
    std::string leftover = "ntsys-left-" + std::to_string(dead) + "-" + dead_start;
    // This process under another start time: an earlier process that had the same id.
    std::string reused =
        "ntsys-reused-" + own + "-" + std::to_string(std::stoull(start_time_of(::getpid())) + 1);
    std::string live = "ntsys-live-" + own + "-" + start_time_of(::getpid());
    std::vector<std::string> kept = {live, "ntsys-other-" + own,
                                     "someone-else-" + std::to_string(dead) + "-1"};
    pid_t server = -1;
    {
        // Other tests sweep too: none does while these are made and the server goes in.
        ntsys::testing::SweepLock making;
        for (const auto& name : std::vector<std::string>{leftover, reused, kept[0], kept[1], kept[2]})
            ASSERT_EQ(run_program(ip, {"netns", "add", name}).exit_code, 0) << name;
        // A server the killed test left running in its namespace.
        server = ::fork();
        if (server == 0) {
            ::execl(ip, ip, "netns", "exec", leftover.c_str(), "sleep", "60", nullptr);
            std::_Exit(127);
        }
        ASSERT_TRUE(ntsys::testing::wait_until(
            [&] {
                return run_program(ip, {"netns", "pids", leftover}).output.find(std::to_string(server)) !=
                       std::string::npos;
            },
            std::chrono::seconds(5)));
    }

    {
        NetworkNamespace space("sweep");
        ASSERT_TRUE(space.ready());
        EXPECT_FALSE(exists(leftover));
        EXPECT_FALSE(exists(reused));
        for (const auto& name : kept)
            EXPECT_TRUE(exists(name)) << name;
    }
    int status = 0;
    EXPECT_TRUE(ntsys::testing::wait_until([&] { return ::waitpid(server, &status, WNOHANG) == server; },
                                           std::chrono::seconds(5)))
        << "the leftover's server still runs";
    if (::waitpid(server, nullptr, WNOHANG) == 0) {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
    }
    for (const auto& name : kept)
        run_program(ip, {"netns", "del", name});
}
