// A new root's databases are made whole: a daemon killed while it makes them, or a spare copy it
// left, never keeps the next daemon from serving the root.
#include "testing/logged_child.h"
#include "testing/test_instance.h"

#include <ntsys/kernel.h>
#include <ntsys/registry.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using ntsys::testing::program_path;

namespace {

std::string temporary_root() {
    char pattern[] = "/tmp/ntsys-fresh-XXXXXX";
    return std::string(::mkdtemp(pattern)) + "/root";
}

// Starts a daemon on the root, checks that it serves its standard keys, and stops it; empty when all
// went well, else what did not.
std::string serves(const std::string& root) {
    auto started = ntsys::testing::run_program(program_path("ntsysd"), {"--root", root, "--daemonize"});
    if (started.exit_code != 0)
        return "the next daemon did not start: " + started.errors;
    ::setenv("NTSYS_ROOT", root.c_str(), 1);
    std::string problem;
    HKEY key = nullptr;
    LONG opened =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0,
                      KEY_READ, &key);
    if (opened != ERROR_SUCCESS)
        problem = "the computer name key is missing: " + std::to_string(opened);
    else
        RegCloseKey(key);
    if (std::filesystem::exists(root + "/registry.db.new"))
        problem += " a spare copy of the registry was left";
    ntsys::testing::run_program(program_path("ntsysd"), {"--root", root, "--stop"});
    return problem;
}

} // namespace

TEST(FreshRoot, ADaemonKilledWhileMakingItsDatabasesLeavesARootTheNextServes) {
    // From before the daemon has even loaded to after it answers.
    for (int delay_us : {0, 500, 1000, 1500, 2000, 2500, 3000, 4000, 6000}) {
        std::string root = temporary_root();
        pid_t daemon = ntsys::testing::start_logged_child({program_path("ntsysd"), "--root", root},
                                                          std::filesystem::path(root).parent_path() / "out");
        ASSERT_GT(daemon, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        EXPECT_EQ(serves(root), "") << "killed after " << delay_us << " us";
        std::filesystem::remove_all(std::filesystem::path(root).parent_path());
    }
}

TEST(FreshRoot, ASpareCopyLeftBehindIsReplaced) {
    std::string root = temporary_root();
    std::filesystem::create_directories(root);
    ::chmod(root.c_str(), 0700);
    std::ofstream(root + "/registry.db.new") << "half of an earlier copy";
    EXPECT_EQ(serves(root), "");
    struct stat made {};
    ASSERT_EQ(::stat((root + "/registry.db").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    std::filesystem::remove_all(std::filesystem::path(root).parent_path());
}
