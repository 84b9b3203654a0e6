#include "core/windows_command_line.h"
#include "testing/case_names.h"
#include "testing/temporary_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cl = ntsys::command_line;

namespace {

// One command line and the two parts expected from it.
struct SplitCase {
    const char* line;
    const char* program;
    const char* rest;
};

class SplitProgram : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitProgram, TakesTheProgramAndKeepsTheRestVerbatim) {
    auto [program, rest] = cl::split_program(GetParam().line);
    EXPECT_EQ(program, GetParam().program);
    EXPECT_EQ(rest, GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitProgram,
    ::testing::Values(SplitCase{"Notecard.EXE Time for lunch -- are you buying?", "Notecard.EXE",
                                "Time for lunch -- are you buying?"},
                      SplitCase{"\"/opt/my tools/Kestrel\" -i \"x\"", "/opt/my tools/Kestrel", "-i \"x\""},
                      SplitCase{"  Notecard.EXE   \"quoted\"  two  blanks ", "Notecard.EXE",
                                "\"quoted\"  two  blanks "},
                      SplitCase{"Notecard.EXE", "Notecard.EXE", ""},
                      SplitCase{"\"unclosed path", "unclosed path", ""}, SplitCase{"", "", ""}),
    ntsys::testing::CaseName<&SplitCase::line>());

struct ArgumentsCase {
    const char* text;
    std::vector<std::string> arguments;
};

class SplitArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(SplitArguments, FollowsTheWindowsRules) {
    EXPECT_EQ(cl::split_arguments(GetParam().text), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitArguments,
                         ::testing::Values(ArgumentsCase{"a  b\tc", {"a", "b", "c"}},
                                           ArgumentsCase{"\"a b\" c\"d e\"f", {"a b", "cd ef"}},
                                           ArgumentsCase{R"(a\\b c\)", {R"(a\\b)", R"(c\)"}},
                                           ArgumentsCase{R"(\"x\" \\\"y)", {R"("x")", R"(\"y)"}},
                                           ArgumentsCase{R"(\\"a b")", {R"(\a b)"}},
                                           ArgumentsCase{R"("a""b" "")", {R"(a"b)", ""}},
                                           ArgumentsCase{"   ", {}}),
                         ntsys::testing::CaseName<&ArgumentsCase::text>());

// Start-up compares a split line with the process's real arguments, so empty arguments, embedded
// quotes and trailing backslashes must survive the round trip.
TEST(JoinArguments, GivesBackTheArgumentsWhenSplit) {
    std::vector<std::string> arguments = {
        "/opt/my tools/prog", "plain",        "two words",      "",
        R"(say "hi")",        R"(trailing\)", R"(back\"slash)", "tab\there"};
    EXPECT_EQ(cl::argument_vector(cl::join_arguments(arguments)), arguments);
}

// A folder of program files for the search: executables, a plain file and a name that exists twice.
class ProgramSearch : public ::testing::Test {
  protected:
    // Tool and tool are separate files, so the file system must tell letter case apart. The copies
    // with mode 0644 are there to be passed over.
    void SetUp() override {
        std::filesystem::create_directories(m_root + "/first");
        std::filesystem::create_directories(m_root + "/second");
        make_file("first/notecard", 0755);
        make_file("first/Tool", 0755);
        make_file("first/tool", 0755);
        make_file("first/plain", 0644);
        make_file("first/shadowed", 0644);
        make_file("second/shadowed", 0755);
        make_file("second/Other.exe", 0755);
        make_file("second/notecard", 0755);
    }

    void make_file(const std::string& name, mode_t mode) {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // its mode is set. chmod is not subject to the umask, unlike the mode given at creation.
        std::ofstream(m_root + "/" + name) << "#!/bin/true\n";
        ::chmod((m_root + "/" + name).c_str(), mode);
    }
    std::vector<std::string> folders() const { return {m_root + "/first", m_root + "/second"}; }

    // Must stay declared before m_root, whose initialiser reads its path.
    ntsys::testing::TemporaryFolder m_temporary{"ntsys-search"};
    std::string m_root = m_temporary.path(); // The temporary folder holding both search folders.
};

TEST_F(ProgramSearch, IgnoresCaseAndExeEndingAndPrefersExactNames) {
    struct Case {
        const char* name;
        const char* found;
    };
    // The ending may be missing from either side: Notecard.EXE finds notecard, and other finds
    // Other.exe. Tool.exe picks Tool over tool because its case matches once the ending is gone.
    // The first folder wins for notecard, but shadowed comes from the second, since the first copy
    // may not run.
    for (auto c : {Case{"Notecard.EXE", "first/notecard"}, Case{"NOTECARD", "first/notecard"},
                   Case{"other", "second/Other.exe"}, Case{"tool", "first/tool"},
                   Case{"Tool.exe", "first/Tool"}, Case{"shadowed", "second/shadowed"}}) {
        auto found = cl::find_program(c.name, folders());
        ASSERT_FALSE(found.is_error()) << c.name;
        EXPECT_EQ(found.value(), m_root + "/" + c.found) << c.name;
    }
}

TEST_F(ProgramSearch, NameWithFolderIsLookedUpThereOnly) {
    // The first search folder also holds a notecard, so this result shows that the search list was
    // not used.
    auto found = cl::find_program(m_root + "/second/NoteCard.exe", folders());
    ASSERT_FALSE(found.is_error());
    EXPECT_EQ(found.value(), m_root + "/second/notecard");
}

// A file that is there but may not be executed is passed over, and named as the reason when the
// search finds nothing else.
TEST_F(ProgramSearch, ReportsMissingFilesAndFoldersAndFilesThatMayNotRun) {
    struct Case {
        std::string name;
        unsigned error;
    };
    // The codes are the Win32 ones: 5 for access denied, 2 for file not found and 3 for path not
    // found. Other.exe exists only in the second folder, so asking for it in the first gives 2; a
    // folder that does not exist gives 3.
    for (const auto& c :
         {Case{"plain", 5}, Case{"Plain.exe", 5}, Case{m_root + "/first/PLAIN", 5}, Case{"missing", 2},
          Case{"", 2}, Case{m_root + "/first/other", 2}, Case{m_root + "/nowhere/notecard", 3}}) {
        auto found = cl::find_program(c.name, folders());
        ASSERT_TRUE(found.is_error()) << c.name;
        EXPECT_EQ(found.error().win32_code(), c.error) << c.name;
    }
}

// Both old values must be replaced, not joined by second entries of the same name, which would
// leave the child's lookup ambiguous. The blanks in the new line are kept.
TEST(ChildEnvironment, ReplacesAnEarlierHandOver) {
    std::string a = "PATH=/bin", b = "NTSYS_COMMAND_LINE=old line", c = "NTSYS_SHOW_WINDOW=5";
    char* parent[] = {a.data(), b.data(), c.data(), nullptr};
    auto environment = cl::child_environment(parent, "Notecard.EXE  hi ", 0);
    EXPECT_EQ(environment, (std::vector<std::string>{"PATH=/bin", "NTSYS_COMMAND_LINE=Notecard.EXE  hi ",
                                                     "NTSYS_SHOW_WINDOW=0"}));
}

} // namespace
