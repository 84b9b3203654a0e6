// Reading the small files of /proc and of cgroups, whose processes may end while they are read:
// a failed read is an empty text, never an exception through the daemon's watcher thread.
#include "core/system.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(SmallFile, GivesTheWholeFileOrNothing) {
    char folder[] = "/tmp/ntsys-small-file-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/several-reads";
    std::string written;
    for (int i = 0; written.size() < 3 * 4096 + 17; ++i)
        written += std::to_string(i) + (i % 7 ? ' ' : '\0');
    std::ofstream(path, std::ios::binary) << written;
    EXPECT_EQ(ntsys::system::read_small_file(path), written) << "longer than one read";
    EXPECT_EQ(ntsys::system::read_small_file(std::string(folder) + "/missing"), "");
    // Opens, then every read fails (EISDIR): as a read of an ended process's stat does (ESRCH).
    EXPECT_EQ(ntsys::system::read_small_file(folder), "");
    std::filesystem::remove_all(folder);
}

TEST(SmallFile, ReadsAProcessUntilItIsGone) {
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        std::_Exit(0);
    }
    ASSERT_GT(child, 0);
    std::string stat_path = "/proc/" + std::to_string(child) + "/stat";
    EXPECT_EQ(ntsys::system::read_small_file(stat_path).rfind(std::to_string(child) + " (", 0), 0u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(ntsys::system::read_small_file(stat_path), "");
}

} // namespace
