// Every tool ends the same way: 0 done, 1 the system refused, 2 a command line that does not fit.
#include "testing/test_instance.h"

#include <gtest/gtest.h>

using ntsys::testing::program_path;
using ntsys::testing::run_program;

namespace {

struct Ending {
    const char* label;
    const char* tool;
    std::vector<std::string> arguments;
    int exit_code;
};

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
    auto result = run_program(program_path(ending.tool), ending.arguments);
    EXPECT_EQ(result.exit_code, ending.exit_code) << result.output << result.errors;
    if (ending.exit_code == 0) {
        EXPECT_FALSE(result.output.empty()) << "help goes to standard output";
    } else {
        EXPECT_FALSE(result.errors.empty()) << "a failure says why on standard error";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolExit,
    ::testing::Values(
        Ending{"reg_help", "reg", {"--help"}, 0}, Ending{"reg_unknown_option", "reg", {"query", "--frob"}, 2},
        Ending{"reg_no_command", "reg", {}, 2},
        Ending{"reg_missing_key", "reg", {"query", "HKLM\\NoSuchKey"}, 1},
        Ending{"sc_help", "sc", {"--help"}, 0}, Ending{"sc_unknown_command", "sc", {"frobnicate"}, 2},
        Ending{"sc_bad_word", "sc", {"create", "X", "--binpath", "/bin/true", "--start", "soon"}, 2},
        Ending{"sc_missing_service", "sc", {"query", "NoSuchService"}, 1},
        Ending{"eventvwr_help", "eventvwr", {"--help"}, 0},
        Ending{"eventvwr_missing_argument", "eventvwr", {"show"}, 2},
        Ending{"eventvwr_bad_value", "eventvwr", {"write", "--source", "S", "--type", "loud"}, 2},
        Ending{"eventvwr_unknown_log", "eventvwr", {"list", "--log", "Nonsense"}, 1},
        Ending{"regsvr_help", "regsvr", {"--help"}, 0}, Ending{"regsvr_no_library", "regsvr", {}, 2},
        Ending{"regsvr_unknown_option", "regsvr", {"--frob", "x.so"}, 2},
        Ending{"regsvr_cannot_load", "regsvr", {"/nonexistent/library.so"}, 1},
        Ending{"automate_help", "automate", {"--help"}, 0}, Ending{"automate_no_class", "automate", {}, 2},
        Ending{"automate_unknown_class", "automate", {"Nothing.Registered", "get", "X"}, 1}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
