// Starting programs by command line, and what the started program sees of it.
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The /proc link names the running test binary, so the result is absolute and stays valid after
// the current folder changes. The tests expect kernel_probe in this folder.
std::string own_folder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// A file that cannot be opened gives an empty string instead of an error. wait_for_report relies
// on this while the probe has not yet created its report, and has_zombie_child for /proc entries
// without a readable stat file.
std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Empty text gives no lines, and a final line counts whether or not a newline ends it: "a\nb" and
// "a\nb\n" both give two.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The probe's report, once it has written all of it (its last line is its last argument).
class ProbeRun : public ::testing::Test {
  protected:
    // The started probe learns the report path from the environment, so the variable has to be in
    // place before a test body calls WinExec.
    void SetUp() override {
        m_out = m_folder + "/report";
        ::setenv("KERNEL_PROBE_OUT", m_out.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KERNEL_PROBE_OUT"); }

    // Polls until the report has at least the given number of lines: three fixed ones (command
    // line, show, handover) plus one for each argument, so ten arguments make 13. After ten
    // seconds it returns whatever was read last, possibly nothing, so callers check the size
    // before they index.
    std::vector<std::string> wait_for_report(size_t lines) {
        std::vector<std::string> report;
        ntsys::testing::wait_until(
            [&] {
                report = lines_of(read_file(m_out));
                return report.size() >= lines;
            },
            10s);
        return report;
    }

    // Must stay declared before m_folder: members are initialised in declaration order, and
    // m_folder calls path() on this one.
    ntsys::testing::TemporaryFolder m_temporary{"ntsys-winexec"};
    std::string m_folder = m_temporary.path(); // Temporary folder of this test.
    std::string m_out;                         // Where the probe writes its report.
};

TEST_F(ProbeRun, ChildGetsTheCommandLineByteForByte) {
    // The mixed case, the doubled blanks, the quotes and the trailing blank would be lost if the
    // line were rebuilt from split arguments, so equality with report[0] shows that the original
    // text came through.
    const char* line = "Kernel_Probe.EXE Time for lunch -- are you buying?  \"quoted  text\"  end ";
    // WinExec reports success by a value above 31; smaller values are error codes.
    ASSERT_GT(WinExec(line, SW_HIDE), 31u);
    auto report = wait_for_report(13);
    ASSERT_EQ(report.size(), 13u);
    EXPECT_EQ(report[0], line);
    EXPECT_EQ(report[1], "show=0");
    EXPECT_EQ(report[2], "handover=absent");
    // Quotes group "quoted  text" into one argument with both inner blanks kept, and are
    // themselves dropped. The blank at the end of the line adds no empty argument.
    std::vector<std::string> expected_arguments = {
        "arg:Kernel_Probe.EXE", "arg:Time",         "arg:for", "arg:lunch", "arg:--", "arg:are", "arg:you",
        "arg:buying?",          "arg:quoted  text", "arg:end"};
    EXPECT_EQ(std::vector<std::string>(report.begin() + 3, report.end()), expected_arguments);
}

// The lines also differ from the file names in case and by an .exe ending: "cwd_probe.exe" has to
// reach Cwd_Probe, and "PathProbe.Exe" has to reach pathprobe. Each link lies in one folder only,
// so starting it shows that this folder was searched.
TEST_F(ProbeRun, BareNameIsSearchedInOwnFolderThenCurrentFolderThenPath) {
    std::string probe = own_folder() + "/kernel_probe";
    std::filesystem::create_directories(m_folder + "/cwd");
    std::filesystem::create_directories(m_folder + "/path");
    std::filesystem::create_symlink(probe, m_folder + "/cwd/Cwd_Probe");
    std::filesystem::create_symlink(probe, m_folder + "/path/pathprobe");
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // setenv has replaced it.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    auto old_cwd = std::filesystem::current_path();
    // Current folder and PATH belong to the whole process and would affect later tests, so both
    // are put back at the end. The loop uses EXPECT and not ASSERT, so that a failed check still
    // reaches that restoring code.
    std::filesystem::current_path(m_folder + "/cwd");
    ::setenv("PATH", (m_folder + "/path").c_str(), 1);
    for (const char* line : {"KERNEL_PROBE own", "cwd_probe.exe current", "PathProbe.Exe path"}) {
        // Without this the report of the previous round would satisfy the wait at once. Five lines
        // are awaited: the three fixed ones and two arguments.
        std::filesystem::remove(m_out);
        EXPECT_GT(WinExec(line, SW_SHOWNORMAL), 31u) << line;
        auto report = wait_for_report(5);
        // After a timeout the report may be short, so each index is guarded and a missing line
        // shows up as a failed comparison.
        EXPECT_EQ(report.empty() ? "" : report[0], line);
        EXPECT_EQ(report.size() > 1 ? report[1] : "", "show=1") << line;
    }
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::current_path(old_cwd);
}

TEST(WinExec, MissingProgramFails) {
    SetLastError(0);
    // A bare name found nowhere is a missing file, while a path through a folder that does not
    // exist is a missing path. Both codes are below 32 and so count as failures of WinExec.
    EXPECT_EQ(WinExec("NoSuchProgram.EXE hello", SW_HIDE), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(WinExec("/no/such/folder/prog", SW_HIDE), static_cast<UINT>(ERROR_PATH_NOT_FOUND));
}

// A program file that is there but may not be run is refused as such, by the caller's own rights;
// an executable file that is no program is a bad format.
TEST(WinExec, FileThatMayNotBeRunIsRefusedWithItsReason) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    ntsys::testing::TemporaryFolder temporary{"ntsys-noexec"};
    const std::string folder = temporary.path();
    // The other user must be able to pass through the folder; otherwise the refusal could come
    // from the folder and not from the mode of the file under test.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* content;
        mode_t mode;
        // Expected results, with 33 standing for any success, since the exact value above 31 is
        // not fixed.
        UINT as_root;
        UINT as_nobody;
    };
    // "data" has no execute bit at all, which stops even root. "owners" may be run by its owner
    // alone, so root succeeds and the other user is refused. "words" may be executed by everyone
    // but has neither an interpreter line nor a program header.
    const Case cases[] = {
        {"data", "#!/bin/true\n", 0644, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"owners", "#!/bin/true\n", 0700, 33, ERROR_ACCESS_DENIED},
        {"words", "just words\n", 0755, ERROR_BAD_FORMAT, ERROR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder + "/" + c.name;
        std::ofstream(path) << c.content;
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        UINT as_root = WinExec(path.c_str(), SW_HIDE);
        EXPECT_EQ(as_root > 31 ? 33 : as_root, c.as_root);
        // The last error is compared inside the callback, right after the call it belongs to. A
        // mismatch becomes 100, which equals none of the expected values and so fails the check
        // below.
        int as_nobody = ntsys::testing::run_unprivileged([&] {
            UINT result = WinExec(path.c_str(), SW_HIDE);
            if (result > 31)
                return 33;
            return GetLastError() == result ? static_cast<int>(result) : 100;
        });
        EXPECT_EQ(as_nobody, static_cast<int>(c.as_nobody));
    }
}

// An exited child stays in state Z until its parent collects it, so finding one means that the
// exit was not collected.
bool has_zombie_child() {
    std::string own = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = read_file(entry.path().string() + "/stat");
        // Fields after the parenthesised name: state, then parent pid.
        auto close = stat.rfind(')');
        // Entries of /proc that are not processes, and processes that ended during the scan, give
        // no such text and are skipped.
        if (close == std::string::npos)
            continue;
        // The search ran from the end because a process name may itself contain blanks or
        // parentheses: "42 (a) b) Z 7" leaves " Z 7", hence state Z and parent 7.
        std::istringstream fields(stat.substr(close + 1));
        std::string state, parent;
        fields >> state >> parent;
        if (parent == own && state == "Z")
            return true;
    }
    return false;
}

TEST_F(ProbeRun, ExitedChildIsNotLeftAsAZombie) {
    ASSERT_GT(WinExec("kernel_probe quick exit", SW_HIDE), 31u);
    // Three fixed lines and three arguments. A full report shows that the child really ran before
    // zombies are looked for.
    ASSERT_EQ(wait_for_report(6).size(), 6u);
    EXPECT_TRUE(ntsys::testing::wait_until([] { return !has_zombie_child(); }, 10s));
}

TEST(GetCommandLine, WithoutHandOverIsBuiltFromTheArguments) {
    // A stale hand-over that does not describe the probe's own arguments must be ignored.
    ::setenv("NTSYS_COMMAND_LINE", "Someone Else's line", 1);
    std::string probe = own_folder() + "/kernel_probe";
    auto result = ntsys::testing::run_program(probe, {"two words", "say \"hi\""});
    ::unsetenv("NTSYS_COMMAND_LINE");
    auto report = lines_of(result.output);
    ASSERT_GE(report.size(), 3u);
    // Arguments with blanks are put in quotes and their inner quotes get a backslash, so say "hi"
    // becomes "say \"hi\"". The program path is expected without quotes.
    EXPECT_EQ(report[0], probe + " \"two words\" \"say \\\"hi\\\"\"");
    EXPECT_EQ(report[1], "show=10");
    EXPECT_EQ(report[2], "handover=absent");
}

} // namespace
