// The daemon's log stays bounded: the file is rotated to one old file before it passes its size, a
// kind of line that clients can cause at will is rate-limited, and a planted link is never written.
#include "core/log.h"
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Searches on from one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class LogFile : public ::testing::Test {
  protected:
    void SetUp() override { m_path = m_folder + "/ntsysd.log"; }

    // Must be declared before m_folder, whose initializer calls path() on it; members are
    // initialized in order of declaration.
    ntsys::testing::TemporaryFolder m_temporary{"ntsys-log"};
    std::string m_folder = m_temporary.path();
    std::string m_path;
};

TEST_F(LogFile, RotatesToOneOldFileBeforePassingItsSize) {
    // Each line is a little over 100 bytes, so 4096 bytes hold fewer than 40 and the thousand
    // lines rotate the file many times.
    ASSERT_TRUE(ntsys::log::open(m_path, 4096));
    for (int i = 0; i < 1000; ++i)
        ntsys::log::info("line " + std::to_string(i) + " " + std::string(60, 'x'));
    EXPECT_LE(std::filesystem::file_size(m_path), 4096u);
    EXPECT_LE(std::filesystem::file_size(m_path + ".1"), 4096u);
    // Rotation happens only when the next line does not fit, so the old file lacks less than one
    // line of its limit.
    EXPECT_GT(std::filesystem::file_size(m_path + ".1"), 3000u) << "the old file was nearly full";
    EXPECT_NE(ntsys::testing::read_text_file(m_path).find("line 999 "), std::string::npos)
        << "the newest line is kept";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder), {}), 2) << "no third file";
    struct stat info {};
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    // By now this is a file that rotation made, so the mode is checked for reopened files too.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFile, RepeatedLinesOfOneKindAreLimitedAndCounted) {
    ASSERT_TRUE(ntsys::log::open(m_path));
    // All 500 calls are expected to fall in one ten-second window: 10 are written and 490 only
    // counted. The limiter's table lasts as long as the process, so another test that used the
    // kind "noisy" could find its allowance spent.
    for (int i = 0; i < 500; ++i)
        ntsys::log::limited_warning("noisy", "client misbehaved");
    ntsys::log::limited_warning("other", "another kind");
    ntsys::log::info("plain lines are not limited");
    std::string text = ntsys::testing::read_text_file(m_path);
    EXPECT_EQ(count_of(text, "client misbehaved"), 10u) << text;
    // Fails if the 500 calls before it had used up a common allowance.
    EXPECT_EQ(count_of(text, "another kind"), 1u) << "each kind has its own allowance";
    EXPECT_EQ(count_of(text, "plain lines"), 1u);
}

TEST_F(LogFile, APlantedLinkIsRefusedAndItsTargetUntouched) {
    std::string victim = m_folder + "/victim";
    { std::ofstream(victim) << "precious\n"; }
    ASSERT_EQ(::symlink(victim.c_str(), m_path.c_str()), 0);
    // The target exists and can be written, so it is the link itself that makes the open fail.
    EXPECT_FALSE(ntsys::log::open(m_path));
    // A refused open leaves the log pointing where it did before, and a line written now must
    // still not reach the link's target.
    ntsys::log::info("goes to standard error");
    EXPECT_EQ(ntsys::testing::read_text_file(victim), "precious\n");
}

TEST(JournalStream, OnlyTheStreamThatStandardErrorIsCounts) {
    struct stat info {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &info), 0);
    // The same "device:inode" form that systemd puts in JOURNAL_STREAM. The value with the next
    // inode is well formed but names another stream, while "junk" fails already at parsing.
    std::string own = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    for (const auto& [value, expected] :
         {std::pair{own, true}, {other, false}, {std::string("junk"), false}}) {
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
        EXPECT_EQ(ntsys::log::journal_takes_stderr(), expected) << value;
    }
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(ntsys::log::journal_takes_stderr());
}

} // namespace
