// sc against a real daemon: a service's whole life through the command line, and its failures
// with the system's error text.
#include "testing/test_instance.h"

#include <gtest/gtest.h>

using ntsys::testing::program_path;
using ntsys::testing::ProgramResult;
using ntsys::testing::TestInstance;

namespace {

ProgramResult sc(const std::vector<std::string>& arguments) {
    return ntsys::testing::run_program(program_path("sc"), arguments);
}

// A plain substring match, so a short part can be found anywhere in the text, including inside a
// longer word.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// Each step relies on the state the one before it left behind, from create to delete, so the order
// of the calls is part of the test.
TEST(Sc, DrivesAServiceThroughItsLife) {
    TestInstance instance;
    // Appended piece by piece: a chain of + from a literal trips a false -Wrestrict warning of GCC 12.
    std::string command(1, '"');
    // The quotes around the program's path keep it one word if it contains spaces; the options
    // follow outside them.
    command += program_path("ntsys_test_service");
    command += "\" --name Walker --log " + instance.root() + "/walker.log";
    auto created = sc({"create", "Walker", "--binpath", command, "--display", "Walking Service", "--start",
                       "demand", "--type", "own", "--type", "interact", "--depend", "Base/Other"});
    // Fatal, because nothing below makes sense without the service.
    ASSERT_EQ(created.exit_code, 0) << created.errors;
    auto config = sc({"qc", "Walker"});
    EXPECT_EQ(config.exit_code, 0);
    EXPECT_TRUE(has(config.output, "WIN32_OWN_PROCESS (interactive)")) << config.output;
    EXPECT_TRUE(has(config.output, "DEMAND_START"));
    EXPECT_TRUE(has(config.output, "DISPLAY_NAME       : Walking Service"));
    // The single argument "Base/Other" has become two entries: the first stands beside the label,
    // the second on a line that has only the colon.
    EXPECT_TRUE(has(config.output, "DEPENDENCIES       : Base"));
    EXPECT_TRUE(has(config.output, ": Other"));
    // This has to come before the start below, which is expected to succeed.
    ASSERT_EQ(sc({"config", "Walker", "--depend", ""}).exit_code, 0) << "Base and Other do not exist";

    struct Step {
        std::vector<std::string> arguments;
        std::string state;
    };
    // The expected state is the settled one, RUNNING and not START_PENDING, hence --wait on the
    // steps that change it. Interrogate and the user-defined control 200 leave the service
    // running, so they do without.
    for (const Step& step :
         {Step{{"start", "Walker", "--wait"}, "RUNNING"}, Step{{"pause", "Walker", "--wait"}, "PAUSED"},
          Step{{"continue", "Walker", "--wait"}, "RUNNING"}, Step{{"interrogate", "Walker"}, "RUNNING"},
          Step{{"control", "Walker", "200"}, "RUNNING"}, Step{{"stop", "Walker", "--wait"}, "STOPPED"}}) {
        auto result = sc(step.arguments);
        EXPECT_EQ(result.exit_code, 0) << step.arguments[0] << ": " << result.errors;
        EXPECT_TRUE(has(result.output, "STATE              : ")) << result.output;
        EXPECT_TRUE(has(result.output, step.state)) << step.arguments[0] << ": " << result.output;
    }
    // Walker is stopped by now, so only --state all can list it; the plain query after it relies
    // on the same fact to show that it is left out.
    auto listed = sc({"query", "--state", "all"});
    EXPECT_TRUE(has(listed.output, "SERVICE_NAME: Walker")) << listed.output;
    EXPECT_TRUE(has(listed.output, "DISPLAY_NAME: Walking Service"));
    EXPECT_FALSE(has(sc({"query"}).output, "Walker")) << "only active services by default";
    // A driver entry that this test did not create.
    EXPECT_TRUE(has(sc({"query", "--type", "driver", "--state", "all"}).output, "SERVICE_NAME: proc"));

    auto deleted = sc({"delete", "Walker"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted.errors;
    // Exit code 1 with 1060 shows that the service is gone, not merely stopped.
    auto gone = sc({"query", "Walker"});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_TRUE(has(gone.errors, "[SC] OpenService FAILED 1060:")) << gone.errors;
}

// Whoever may configure a service must not be able to steer an administrator's terminal through it.
TEST(Sc, ControlSequencesAreShownEscaped) {
    TestInstance instance;
    // Create has to accept the raw characters, since the escaping is checked where the values are
    // printed.
    ASSERT_EQ(sc({"create", "Loud", "--binpath", "/bin/true \x1b]52;c;ZXZpbA==\a", "--display",
                  "Loud\x1b[2J\xe2\x80\xae", "--group", "G\x1b[31m"})
                  .exit_code,
              0);
    auto config = sc({"qc", "Loud"});
    auto listed = sc({"query", "--state", "all"});
    // The display name appears in both the configuration and the list, so both outputs must escape
    // it.
    for (const auto* result : {&config, &listed}) {
        EXPECT_EQ(result->exit_code, 0) << result->errors;
        EXPECT_EQ(result->output.find('\x1b'), std::string::npos) << result->output;
        EXPECT_EQ(result->output.find("\xe2\x80\xae"), std::string::npos) << result->output;
        EXPECT_TRUE(has(result->output, "Loud\\x1b[2J\\u202e")) << result->output;
    }
    // The bell written as \a is byte 7 and comes out as \x07. The newline at the end of the
    // expected text proves that nothing follows the value.
    EXPECT_TRUE(has(config.output, "BINARY_PATH_NAME   : /bin/true \\x1b]52;c;ZXZpbA==\\x07\n"))
        << config.output;
    EXPECT_TRUE(has(config.output, "LOAD_ORDER_GROUP   : G\\x1b[31m\n")) << config.output;
}

TEST(Sc, FailuresCarryTheErrorAndItsText) {
    TestInstance instance;
    ASSERT_EQ(sc({"create", "Twice", "--binpath", "/bin/true"}).exit_code, 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string failure;
    };
    // Twice exists but is never started, which gives 1073 for a second create and 1062 for a stop.
    // Control 127 lies below the user-defined range and fails with 87 although the service is
    // stopped, so the code is judged before the state.
    for (const Case& failing :
         {Case{{"create", "Twice", "--binpath", "/bin/true"}, "CreateService FAILED 1073:"},
          Case{{"stop", "Twice"}, "ControlService FAILED 1062:"},
          Case{{"control", "Twice", "127"}, "ControlService FAILED 87:"},
          Case{{"start", "Nobody"}, "OpenService FAILED 1060:"},
          Case{{"--server", "\\\\FAR AWAY", "query"}, "OpenSCManager FAILED 53:"}}) {
        auto result = sc(failing.arguments);
        EXPECT_EQ(result.exit_code, 1) << failing.failure;
        EXPECT_TRUE(has(result.errors, failing.failure)) << result.errors;
        // The line after the number is the system's text for it, never empty.
        auto text_start = result.errors.find("\n\n");
        // Fatal, because npos + 3 would wrap round to 2 and let the size check below pass.
        ASSERT_NE(text_start, std::string::npos) << result.errors;
        // The text begins at text_start + 2. With only a final newline there the size is
        // text_start + 3 and the check fails; one character and a newline make it text_start + 4
        // and pass.
        EXPECT_GT(result.errors.size(), text_start + 3) << result.errors;
    }
    EXPECT_EQ(sc({"--help"}).exit_code, 0);
    // Exit code 2 marks a command line that sc itself rejects, as opposed to 1 for a call that
    // failed.
    EXPECT_EQ(sc({"create", "NoPath"}).exit_code, 2) << "--binpath is required";
    EXPECT_EQ(sc({"frobnicate"}).exit_code, 2);
}

TEST(Sc, RunsAnOrdinaryProgramWithItsStatusTextAndFailureActions) {
    TestInstance instance;
    auto created = sc({"create", "Plainly", "--binpath",
                       "sh -c \"systemd-notify --ready --status='all good'; exec sleep infinity\"", "--plain",
                       "--ready", "notify", "--workdir", "/tmp", "--env", "A=1"});
    ASSERT_EQ(created.exit_code, 0) << created.errors;
    auto failure = sc({"failure", "Plainly", "--reset", "60", "--actions", "restart/1000/none/0"});
    EXPECT_EQ(failure.exit_code, 0) << failure.errors;
    auto shown = sc({"qfailure", "Plainly"});
    EXPECT_TRUE(has(shown.output, "RESET_PERIOD (in seconds)    : 60")) << shown.output;
    EXPECT_TRUE(has(shown.output, "FAILURE_ACTIONS              : RESTART -- Delay = 1000 milliseconds."));
    EXPECT_TRUE(has(shown.output, ": NONE -- Delay = 0 milliseconds."));
    EXPECT_EQ(sc({"failure", "Plainly", "--actions", "reboot/0"}).exit_code, 2)
        << "only restarts are offered";
    auto started = sc({"start", "Plainly", "--wait"});
    EXPECT_EQ(started.exit_code, 0) << started.errors;
    EXPECT_TRUE(has(started.output, "RUNNING")) << started.output;
    auto queried = sc({"query", "Plainly"});
    EXPECT_TRUE(has(queried.output, "STATUS_TEXT        : all good")) << queried.output;
    auto paused = sc({"pause", "Plainly"});
    EXPECT_EQ(paused.exit_code, 1);
    EXPECT_TRUE(has(paused.errors, "FAILED 1052:")) << paused.errors;
    auto stopped = sc({"stop", "Plainly", "--wait"});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.errors;
    EXPECT_TRUE(has(stopped.output, "STOPPED")) << stopped.output;
    // Settings the manager refuses leave no service behind.
    auto broken = sc({"create", "Broken", "--binpath", "sleep 1", "--plain", "--workdir", "relative"});
    EXPECT_EQ(broken.exit_code, 1) << "a working folder must be absolute";
    EXPECT_EQ(sc({"query", "Broken"}).exit_code, 1) << "and the half-made service is gone";
}
