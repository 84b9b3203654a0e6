// The reg tool end to end, on a fresh default instance that the client library starts by itself.
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

using ntsys::testing::program_path;
using ntsys::testing::ProgramResult;
using ntsys::testing::run_program;

namespace {

// Runs the built reg program as a child process and judges it by exit code, standard output and
// standard error. The DefaultRoot tests each work in a state folder of their own: SetUp points the
// environment at it, the first reg call brings up a daemon there, and TearDown finds that daemon
// through its log and stops it. Within such a test the calls build on each other, since keys
// written by one are read by the next. The RegUsage table covers command lines that end before the
// registry is needed, so it goes without that fixture.
ProgramResult reg(const std::vector<std::string>& arguments) {
    return run_program(program_path("reg"), arguments);
}

// A per-user default root in a temporary state folder; its daemon is stopped by the pid it logged.
class DefaultRoot : public ::testing::Test {
  protected:
    // The variables are set in the test process itself, because the reg children and the daemon
    // they start take them from there. NTSYS_ROOT is cleared so that a value in the caller's shell
    // cannot select another root.
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ntsys-reg-XXXXXX";
        m_state = ::mkdtemp(pattern);
        ::setenv("XDG_STATE_HOME", m_state.c_str(), 1);
        ::unsetenv("NTSYS_ROOT");
    }
    // The order matters: the pid comes from the log inside the state folder, so the folder can go
    // only after the daemon has been found and given time to exit.
    void TearDown() override {
        // The test for a positive pid also keeps the -1 of "not found" away from kill, where -1
        // addresses every process the user may signal.
        if (pid_t daemon = logged_daemon_pid(); daemon > 0) {
            ::kill(daemon, SIGTERM);
            // Signal 0 delivers nothing and only asks whether the pid exists; kill turns nonzero
            // once the process is gone.
            ntsys::testing::wait_until([&] { return ::kill(daemon, 0) != 0; }, std::chrono::seconds(10));
        }
        std::filesystem::remove_all(m_state);
    }
    // Gives the pid of the first start logged: a line with "[4711] " and later "ntsysd starting"
    // yields 4711. With no log file the loop reads nothing and the result is -1.
    pid_t logged_daemon_pid() const {
        std::ifstream log(m_state + "/ntsys/ntsysd.log");
        std::regex starting(R"(\[(\d+)\] .*ntsysd starting)");
        std::smatch match;
        for (std::string line; std::getline(log, line);) {
            if (std::regex_search(line, match, starting))
                return static_cast<pid_t>(std::stol(match[1]));
        }
        return -1;
    }

    std::string m_state; // The XDG_STATE_HOME of this test.
};

} // namespace

TEST_F(DefaultRoot, AddQueryAndDeleteRoundTrip) {
    ProgramResult added = reg({"add", "HKCU\\Software\\Tool", "/v", "Greeting", "/d", "hello world"});
    ASSERT_EQ(added.exit_code, 0) << added.errors;
    EXPECT_GT(logged_daemon_pid(), 0) << "the first call started the default root's daemon";
    // Another spelling of the same key and switch. The listing below must still show one key,
    // under the spelling of the first add.
    ASSERT_EQ(
        reg({"add", "hkey_current_user\\software\\tool", "/V", "Count", "/t", "REG_DWORD", "/d", "0x2a"})
            .exit_code,
        0);
    // The literal holds a backslash and a zero digit, not a NUL: this is the tool's own separator,
    // so two entries are stored, "a" and "b".
    ASSERT_EQ(reg({"add", "HKCU\\Software\\Tool\\Sub", "/ve", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}).exit_code,
              0);
    ASSERT_EQ(
        reg({"add", "HKCU\\Software\\Tool", "/v", "Bytes", "/t", "REG_BINARY", "/d", "00ff10"}).exit_code, 0);

    // The value was added as "Greeting"; a query for one value prints the name as it was asked
    // for.
    ProgramResult one = reg({"query", "HKCU\\Software\\Tool", "/v", "greeting"});
    ASSERT_EQ(one.exit_code, 0) << one.errors;
    EXPECT_EQ(one.output, "\nHKEY_CURRENT_USER\\Software\\Tool\n    greeting    REG_SZ    hello world\n");

    // The exact text also pins the order: values as they were added, then the subkey. Hex bytes go
    // in as 00ff10 and come out in capitals.
    ProgramResult tree = reg({"query", "HKCU\\Software\\Tool", "/s"});
    ASSERT_EQ(tree.exit_code, 0) << tree.errors;
    EXPECT_EQ(tree.output, "\nHKEY_CURRENT_USER\\Software\\Tool\n"
                           "    Greeting    REG_SZ    hello world\n"
                           "    Count    REG_DWORD    0x2a\n"
                           "    Bytes    REG_BINARY    00FF10\n"
                           "\nHKEY_CURRENT_USER\\Software\\Tool\\Sub\n"
                           "    (Default)    REG_MULTI_SZ    a\\0b\n");
    // Without /s the subkey is still named.
    ProgramResult flat = reg({"query", "HKCU\\Software\\Tool"});
    EXPECT_NE(flat.output.find("\nHKEY_CURRENT_USER\\Software\\Tool\\Sub\n"), std::string::npos)
        << flat.output;

    ASSERT_EQ(reg({"delete", "HKCU\\Software\\Tool", "/v", "Count", "/f"}).exit_code, 0);
    ProgramResult missing = reg({"query", "HKCU\\Software\\Tool", "/v", "Count"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.errors.find("ERROR: "), std::string::npos);
    EXPECT_EQ(missing.errors.find("error 2"), std::string::npos) << "the system's text, not a bare number";

    ASSERT_EQ(reg({"delete", "HKCU\\Software\\Tool"}).exit_code, 0) << "the key goes with its subkeys";
    EXPECT_EQ(reg({"query", "HKCU\\Software\\Tool"}).exit_code, 1);
}

// A value larger than the room first offered for data is read again whole, and the values after it
// show only their own data.
TEST_F(DefaultRoot, ValuesOfAnySizeAreShownWhole) {
    // 5000 times "A5" makes 10000 hex digits, or 5000 stored bytes.
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += "A5";
    // The small values stand on both sides of the big one, so the exact comparison would show
    // bytes left over from another value's read.
    ASSERT_EQ(reg({"add", "HKCU\\Sized", "/v", "Small", "/t", "REG_BINARY", "/d", "01"}).exit_code, 0);
    ASSERT_EQ(reg({"add", "HKCU\\Sized", "/v", "Big", "/t", "REG_BINARY", "/d", big}).exit_code, 0);
    ASSERT_EQ(reg({"add", "HKCU\\Sized", "/v", "After", "/d", "tail"}).exit_code, 0);
    ProgramResult result = reg({"query", "HKCU\\Sized"});
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output, "\nHKEY_CURRENT_USER\\Sized\n"
                             "    Small    REG_BINARY    01\n"
                             "    Big    REG_BINARY    " +
                                 big +
                                 "\n"
                                 "    After    REG_SZ    tail\n");
}

TEST_F(DefaultRoot, StandardKeysAreThere) {
    // Nothing is added first, so the key must come with a new instance.
    ProgramResult sources =
        reg({"query", "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application", "/v", "Sources"});
    ASSERT_EQ(sources.exit_code, 0) << sources.errors;
    EXPECT_NE(sources.output.find("Sources    REG_MULTI_SZ    Application\n"), std::string::npos)
        << sources.output;
}

// Anyone may write HKCU; what a key holds must not steer the terminal of whoever queries it.
TEST_F(DefaultRoot, ControlSequencesAreShownEscaped) {
    // These are real escape sequences: this one clears a terminal's screen, and the value name
    // below sets its title.
    const std::string key = "HKCU\\Software\\Loud\x1b[2J";
    ASSERT_EQ(reg({"add", key, "/v", "Title\x1b]0;owned\a", "/d", "x\x1b]52;c;ZXZpbA==\ay"}).exit_code, 0);
    // The bytes c2 9b are U+009B in UTF-8, a one-character form of ESC [, so a filter on bytes
    // below 0x20 would miss it.
    ASSERT_EQ(reg({"add", key + "\\Sub\xc2\x9b", "/ve", "/t", "REG_MULTI_SZ", "/d", "a\r\nb\\0c"}).exit_code,
              0);
    // Covers the plain, recursive and single-value forms of the query.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"query", key}, {"query", key, "/s"}, {"query", key, "/v", "Title\x1b]0;owned\a"}}) {
        ProgramResult result = reg(arguments);
        ASSERT_EQ(result.exit_code, 0) << result.errors;
        // The line feed is left out because the output ends its own lines with it; the escaped one
        // is checked further down.
        for (const char* control : {"\x1b", "\a", "\r", "\xc2\x9b"})
            EXPECT_EQ(result.output.find(control), std::string::npos) << int(control[0]) << " in\n"
                                                                      << result.output;
        EXPECT_NE(result.output.find("HKEY_CURRENT_USER\\Software\\Loud\\x1b[2J"), std::string::npos)
            << result.output;
        if (arguments.size() == 2) {
            EXPECT_NE(result.output.find("Sub\\u009b"), std::string::npos) << result.output;
        }
    }
    ProgramResult tree = reg({"query", key, "/s"});
    EXPECT_NE(tree.output.find("    Title\\x1b]0;owned\\x07    REG_SZ    x\\x1b]52;c;ZXZpbA==\\x07y\n"),
              std::string::npos)
        << tree.output;
    // CR and LF inside an entry are escaped, while the separator between entries stays "\0".
    EXPECT_NE(tree.output.find("    (Default)    REG_MULTI_SZ    a\\x0d\\x0ab\\0c\n"), std::string::npos)
        << tree.output;
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct UsageCase {
    const char* label;
    std::vector<std::string> arguments;
    int exit_code;
};

class RegUsage : public ::testing::TestWithParam<UsageCase> {};

// GoogleTest finds this overload through the namespace of UsageCase; without it a failure would
// print the struct's raw bytes.
void PrintTo(const UsageCase& usage, std::ostream* out) {
    *out << usage.label;
}

// None of these reach a daemon: they are refused, or answered, before any call.
TEST_P(RegUsage, ExitCode) {
    // No state folder is prepared here, so a new case must also end before a registry call, or it
    // would work on the root of whoever runs the tests.
    ProgramResult result = reg(GetParam().arguments);
    EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.output << result.errors;
    if (GetParam().exit_code == 0) {
        EXPECT_NE(result.output.find("query"), std::string::npos) << "the help lists the commands";
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, RegUsage,
                         ::testing::Values(UsageCase{"help", {"--help"}, 0}, UsageCase{"no_command", {}, 2},
                                           UsageCase{"unknown_command", {"frob", "HKLM"}, 2},
                                           UsageCase{"missing_key", {"query"}, 2},
                                           UsageCase{"unknown_root", {"query", "HKXX\\Software"}, 2},
                                           UsageCase{
                                               "value_and_default", {"query", "HKLM", "/v", "a", "/ve"}, 2}),
                         [](const auto& info) { return std::string(info.param.label); });
