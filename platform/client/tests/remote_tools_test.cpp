// The tools and Inkwell's computer argument reach the second computer, and only it.
#include "testing/system_text.h"
#include "testing/two_computers.h"

#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

using ntsys::testing::program_path;
using ntsys::testing::ProgramResult;
using ntsys::testing::run_program;
using ntsys::testing::system_text;
using ntsys::testing::TwoComputers;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string far = std::string("\\\\") + TwoComputers::remote_name;

// An empty server lists this computer's log. Otherwise the option and its value go in front of the
// subcommand, giving --server, the name, list, --source and the source.
ProgramResult eventvwr_list(const std::string& server, const std::string& source) {
    std::vector<std::string> arguments = {"list", "--source", source};
    if (!server.empty())
        arguments.insert(arguments.begin(), {"--server", server});
    return run_program(program_path("eventvwr"), arguments);
}

} // namespace

TEST(RemoteTools, ScCreatesAndQueriesOnTheOtherComputer) {
    TwoComputers computers;
    auto created =
        run_program(program_path("sc"), {"--server", far, "create", "FarTool", "--binpath", "/bin/true"});
    ASSERT_EQ(created.exit_code, 0) << created.errors;
    auto there = run_program(program_path("sc"), {"--server", "farpc", "qc", "FarTool"});
    EXPECT_EQ(there.exit_code, 0) << there.errors;
    EXPECT_TRUE(has(there.output, "/bin/true")) << there.output;
    // Without --server the same query must fail with 1060, the code for a service that does not
    // exist, which shows that nothing was created here.
    auto here = run_program(program_path("sc"), {"qc", "FarTool"});
    EXPECT_EQ(here.exit_code, 1);
    EXPECT_TRUE(has(here.errors, "1060")) << here.errors;
}

TEST(RemoteTools, InkwellWritesIntoTheNamedComputersLogAndEventvwrReadsIt) {
    TwoComputers computers;
    auto registered = run_program(program_path("regsvr"), {INKWELL_LIBRARY});
    ASSERT_EQ(registered.exit_code, 0) << registered.errors;
    // Both calls go into one automate run, so the text given to EventText is there when
    // WriteEventLog runs. The -1 expected below is the numeric value of VARIANT_TRUE.
    auto run =
        run_program(program_path("automate"), {"Inkstand.AppEventLog", "call", "EventText", "[from,afar]",
                                               "call", "WriteEventLog", far, "InkwellAfar", "4", "7"});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_TRUE(has(run.output, "WriteEventLog = -1\n")) << run.output;
    auto there = eventvwr_list(far, "InkwellAfar");
    EXPECT_EQ(there.exit_code, 0) << there.errors;
    EXPECT_TRUE(has(there.output, "InkwellAfar")) << there.output;
    // Just the absence of the source name counts here, so the exit code of the local listing is
    // not checked.
    auto here = eventvwr_list("", "InkwellAfar");
    EXPECT_FALSE(has(here.output, "InkwellAfar")) << here.output;
}

TEST(RemoteTools, RegTakesTheComputerInTheKeyOrAsAnOption) {
    TwoComputers computers;
    auto added = run_program(program_path("reg"), {"add", far + "\\HKLM\\Software\\FarTool", "--value",
                                                   "Where", "--data", "there"});
    ASSERT_EQ(added.exit_code, 0) << added.errors;
    auto there = run_program(program_path("reg"), {"--server", far, "query", "HKLM\\Software\\FarTool"});
    EXPECT_EQ(there.exit_code, 0) << there.errors;
    EXPECT_TRUE(has(there.output, far + "\\HKEY_LOCAL_MACHINE\\Software\\FarTool")) << there.output;
    EXPECT_TRUE(has(there.output, "there")) << there.output;
    auto here = run_program(program_path("reg"), {"query", "HKLM\\Software\\FarTool"});
    EXPECT_NE(here.exit_code, 0) << here.output;
    std::size_t shells = computers.shell_starts().size();
    auto user = run_program(program_path("reg"), {"query", far + "\\HKCU\\Software"});
    EXPECT_NE(user.exit_code, 0) << "another computer's current user is no one's";
    EXPECT_TRUE(
        has(user.errors, "ERROR: Only HKLM can be reached on another computer, not HKEY_CURRENT_USER."))
        << user.errors;
    EXPECT_EQ(computers.shell_starts().size(), shells) << "no computer is reached for it";
}

TEST(RemoteTools, UnreachableComputerPrintsTheSystemsText) {
    TwoComputers computers;
    TwoComputers::map_value("GONEPC", "Program", "/nonexistent/ntsysd");
    auto run = run_program(program_path("sc"), {"--server", "\\\\GONEPC", "query"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(has(run.errors, "OpenSCManager FAILED 1722:")) << run.errors;
    EXPECT_TRUE(has(run.errors, system_text(RPC_S_SERVER_UNAVAILABLE))) << run.errors;
}

// What the shell said decides the error, and the tools print both the system's text and the
// shell's own line: a host key that cannot be verified is no rights problem.
TEST(RemoteTools, ShellFailuresGiveTheirOwnErrorAndTheShellsLine) {
    TwoComputers computers;
    struct Case {
        const char* says;
        DWORD error;
    } cases[] = {{"Host key verification failed.", ERROR_MUTUAL_AUTH_FAILED},
                 {"@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @\r\nHost key verification failed.",
                  ERROR_MUTUAL_AUTH_FAILED},
                 {"root@farpc: Permission denied (publickey).", ERROR_ACCESS_DENIED},
                 {"ssh: Could not resolve hostname farpc: Name or service not known", ERROR_BAD_NETPATH},
                 {"kex_exchange_identification: Connection closed by remote host", RPC_S_SERVER_UNAVAILABLE}};
    for (const Case& c : cases) {
        ::setenv("NTSYS_TEST_SHELL_SAYS", c.says, 1);
        EXPECT_EQ(OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_CONNECT), nullptr) << c.says;
        EXPECT_EQ(GetLastError(), c.error) << c.says;
        auto run = run_program(program_path("sc"), {"--server", far, "query"});
        EXPECT_EQ(run.exit_code, 1) << c.says;
        EXPECT_TRUE(has(run.errors, "FAILED " + std::to_string(c.error) + ":\n\n" + system_text(c.error)))
            << run.errors;
        std::string line = c.says;
        line = line.substr(line.rfind('\n') + 1);
        EXPECT_TRUE(has(run.errors, line + "\n")) << run.errors;
    }
    ::setenv("NTSYS_TEST_SHELL_SAYS", "Host key verification failed.", 1);
    const std::string text = system_text(ERROR_MUTUAL_AUTH_FAILED);
    EXPECT_EQ(text,
              "The identity of the other computer could not be verified: its host key is unknown or has "
              "changed.");
    auto reg = run_program(program_path("reg"), {"query", far + "\\HKLM\\Software"});
    EXPECT_TRUE(has(reg.errors, "ERROR: " + text + "\nHost key verification failed.\n")) << reg.errors;
    auto eventvwr = eventvwr_list(far, "Anything");
    EXPECT_TRUE(has(eventvwr.errors, "error 1397: " + text + "\nHost key verification failed.\n"))
        << eventvwr.errors;
    ::unsetenv("NTSYS_TEST_SHELL_SAYS");
}
