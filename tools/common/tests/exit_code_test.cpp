// Every tool ends the same way: 0 done, 1 the system refused, 2 a command line that does not fit.
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include <unistd.h>

#include <gtest/gtest.h>

using ntsys::testing::program_path;
using ntsys::testing::run_program;

namespace {

struct Ending {
    const char* label;
    const char* tool;
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> says = {}; // Each in the help (standard output) or in the failure's words.
};

const std::vector<std::string> usage_of(const std::string& tool) {
    return {"Usage: " + tool + " ", "Exit codes: 0 done"};
}

// Makes one instance before the first case and deletes it after the last, so the cases share it
// and must not depend on their order.
class ToolExit : public ::testing::TestWithParam<Ending> {
  protected:
    static void SetUpTestSuite() { s_instance = new ntsys::testing::TestInstance(); }
    static void TearDownTestSuite() {
        delete s_instance;
        s_instance = nullptr;
    }
    static ntsys::testing::TestInstance* s_instance; // Shared by the cases: none of them changes it.
};

ntsys::testing::TestInstance* ToolExit::s_instance = nullptr;

TEST_P(ToolExit, EndsAsEveryToolDoes) {
    const Ending& ending = GetParam();
    // The benchmarks are left out of the sanitizer build.
    if (std::string(ending.tool).starts_with("bench_") &&
        ::access(program_path(ending.tool).c_str(), X_OK) != 0)
        GTEST_SKIP() << ending.tool << " is not built here";
    auto result = run_program(program_path(ending.tool), ending.arguments);
    EXPECT_EQ(result.exit_code, ending.exit_code) << result.output << result.errors;
    if (ending.exit_code == 0) {
        EXPECT_FALSE(result.output.empty()) << "help goes to standard output";
    } else {
        EXPECT_FALSE(result.errors.empty()) << "a failure says why on standard error";
    }
    const std::string& said = ending.exit_code == 0 ? result.output : result.errors;
    for (const std::string& text : ending.says)
        EXPECT_NE(said.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << said;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolExit,
    ::testing::Values(
        Ending{"reg_help", "reg", {"--help"}, 0, usage_of("reg")},
        Ending{"reg_unknown_option", "reg", {"query", "--frob"}, 2}, Ending{"reg_no_command", "reg", {}, 2},
        Ending{"reg_unknown_command", "reg", {"frob"}, 2, {"reg: unknown command \"frob\""}},
        Ending{"reg_missing_key", "reg", {"query", "HKLM\\NoSuchKey"}, 1},
        Ending{"sc_help", "sc", {"--help"}, 0, usage_of("sc")},
        Ending{"sc_unknown_command",
               "sc",
               {"frobnicate"},
               2,
               {"sc: unknown command \"frobnicate\"", "query, start"}},
        Ending{
            "sc_unknown_command_after_option", "sc", {"--server", "X", "frobnicate"}, 2, {"unknown command"}},
        Ending{"sc_bad_word", "sc", {"create", "X", "--binpath", "/bin/true", "--start", "soon"}, 2},
        Ending{"sc_missing_service", "sc", {"query", "NoSuchService"}, 1},
        Ending{"eventvwr_help", "eventvwr", {"--help"}, 0, usage_of("eventvwr")},
        Ending{"eventvwr_missing_argument", "eventvwr", {"show"}, 2},
        Ending{"eventvwr_bad_value", "eventvwr", {"write", "--source", "S", "--type", "loud"}, 2},
        Ending{"eventvwr_unknown_log", "eventvwr", {"list", "--log", "Nonsense"}, 1},
        Ending{"regsvr_help", "regsvr", {"--help"}, 0, usage_of("regsvr")},
        Ending{"regsvr_no_library", "regsvr", {}, 2},
        Ending{"regsvr_unknown_option", "regsvr", {"--frob", "x.so"}, 2},
        Ending{"regsvr_cannot_load", "regsvr", {"/nonexistent/library.so"}, 1},
        Ending{"automate_help", "automate", {"--help"}, 0, usage_of("automate")},
        Ending{"automate_no_class", "automate", {}, 2},
        Ending{"automate_unknown_class", "automate", {"Nothing.Registered", "get", "X"}, 1},
        Ending{"ntsysd_help", "ntsysd", {"--help"}, 0, usage_of("ntsysd")},
        Ending{"ntsysd_unknown_option", "ntsysd", {"--bogus"}, 2, {"--bogus"}},
        Ending{"bench_startup_help", "bench_startup", {"--help"}, 0, {"Usage: bench_startup [RUNS]"}},
        Ending{"bench_startup_not_a_count", "bench_startup", {"many"}, 2, {"\"many\" is not a count"}},
        Ending{
            "bench_scale_help", "bench_scale", {"--help"}, 0, {"Usage: bench_scale [ENTRIES [SERVICES]]"}}),
    [](const auto& info) { return std::string(info.param.label); });

// An instance named in NTSYS_ROOT has its daemon started by hand, so a tool that finds none there
// says how.
TEST(ToolFailure, NoDaemonForTheNamedRootSaysHowToStartOne) {
    ntsys::testing::TemporaryFolder root("ntsys-no-daemon");
    ::setenv("NTSYS_ROOT", root.path().c_str(), 1);
    for (const char* tool : {"sc", "reg", "eventvwr"}) {
        SCOPED_TRACE(tool);
        std::vector<std::string> arguments =
            std::string(tool) == "sc"    ? std::vector<std::string>{"query", "X"}
            : std::string(tool) == "reg" ? std::vector<std::string>{"query", "HKLM"}
                                         : std::vector<std::string>{"list"};
        auto result = run_program(program_path(tool), arguments);
        EXPECT_EQ(result.exit_code, 1) << result.errors;
        EXPECT_NE(result.errors.find(program_path("ntsysd") + " --root " + root.path() + " --daemonize"),
                  std::string::npos)
            << result.errors;
    }
}

} // namespace
