// Osprey as a service: started and controlled through the manager, with every entry read back from
// the Application log.
#include "osprey_fixture.h"
#include "testing/started_programs.h"

#include "api_error_text.h"

#include <ntsys/text.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace ntsys::testing;
using namespace std::chrono_literals;

namespace {

// The start of each timer entry; the interval in milliseconds follows, so 60 s ends in "60000".
const std::string kTimer = "Got here! -- Interval is ";

std::vector<StartedProgram> running(const std::string& program) {
    return running_programs_of(program, std::getenv("NTSYS_ROOT"));
}

// The manager can report the service as stopped while its process is still ending, so both are
// waited for. A test that starts the service again depends on the old process being gone.
void stop_and_wait_gone() {
    ASSERT_EQ(control_osprey(SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(wait_for_osprey_state(SERVICE_STOPPED));
    EXPECT_TRUE(wait_until([] { return running("Osprey").empty(); }, 10s))
        << "the process ends with the stop";
}

class OspreyService : public OspreyFixture {};

TEST_F(OspreyService, RunsPausesContinuesAnswersCodesAndStops) {
    install_and_start();
    // At a time scale of 0.01 the default 60 s interval lasts 0.6 s.
    ASSERT_TRUE(wait_for_count(kTimer, 2, 15s));
    // The log is in order of age, so this is the first entry: the timer wrote before anything else
    // did. It names the full 60000 ms, not the scaled wait.
    EXPECT_EQ(osprey_texts().front(), kTimer + "60000");
    EXPECT_EQ(stored_interval(), "60") << "the default is stored back";

    ASSERT_EQ(control_osprey(SERVICE_CONTROL_PAUSE), 0u);
    // Read without polling: the new state has to be in place when the control call returns.
    EXPECT_EQ(osprey_state(), SERVICE_PAUSED);
    ASSERT_TRUE(wait_for_count("Successfully paused service, A Test Service (Control OCX)", 1));
    // Counted only after the pause entry has appeared, so a timer entry written just before the
    // pause belongs to the baseline.
    size_t paused = count_starting(kTimer);
    std::this_thread::sleep_for(2s); // More than three intervals.
    EXPECT_EQ(count_starting(kTimer), paused) << "no timer entries while paused";

    ASSERT_EQ(control_osprey(SERVICE_CONTROL_CONTINUE), 0u);
    EXPECT_EQ(osprey_state(), SERVICE_RUNNING);
    ASSERT_TRUE(wait_for_count("Successfully continued service, A Test Service (Control OCX)", 1));
    // Two more entries, not one, show that the timer repeats again after the pause.
    EXPECT_TRUE(wait_for_count(kTimer, paused + 2, 15s));

    ASSERT_EQ(control_osprey(131), 0u);
    ASSERT_TRUE(wait_for_count("[Control #131 received]", 1));
    // Looked at only after the entry for 131 has arrived; an earlier look would find no Notecard
    // whatever the code did.
    EXPECT_TRUE(running("Notecard").empty()) << "131 starts nothing";

    ASSERT_EQ(control_osprey(129), 0u);
    ASSERT_TRUE(wait_for_count("[Control #129 received]", 1));
    std::vector<StartedProgram> notecards;
    // The predicate keeps the list it found, so the checks below use the same processes that ended
    // the wait.
    ASSERT_TRUE(wait_until([&] { return !(notecards = running("Notecard")).empty(); }, 10s));
    EXPECT_EQ(notecards.front().command_line, "Notecard.EXE Time for lunch -- are you buying?");
    // Ended here so that no Notecard outlives the test.
    for (const StartedProgram& notecard : notecards)
        ::kill(notecard.pid, SIGKILL);

    EXPECT_TRUE(osprey_texts(1, 109).empty()) << "no faults";
    stop_and_wait_gone();
}

TEST_F(OspreyService, StoredIntervalIsReadOnceAndKeptInRange) {
    ASSERT_EQ(run_osprey({"-i"}).exit_code, 0);
    struct Case {
        std::string stored;
        std::string interval; // Milliseconds in the timer entries.
        std::string kept;     // What is stored afterwards.
    };
    // A value above 65 is cut for the timer only: 120 runs at 65000 ms and stays stored as 120.
    // Zero, negative values and texts that are no number give 60, which is stored back. Fractions
    // round to the even neighbour and are stored rounded, so 2.5 becomes 2 and 2000 ms, and 3.5
    // becomes 4 and 4000 ms.
    const Case cases[] = {
        {"120", "65000", "120"}, {"-5", "60000", "60"}, {"0", "60000", "60"}, {"abc", "60000", "60"},
        {" 30 ", "30000", "30"}, {"2.5", "2000", "2"},  {"3.5", "4000", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stored \"" + c.stored + "\"");
        store_interval(c.stored);
        // The log keeps the entries of earlier cases, and three cases share 60000, so only an
        // entry beyond this count proves that the present start used the interval.
        size_t before = count_starting(kTimer + c.interval);
        ProgramResult started = run_program(program_path("sc"), {"start", "Osprey", "--wait"});
        ASSERT_EQ(started.exit_code, 0) << started.output << started.errors;
        ASSERT_TRUE(wait_for_count(kTimer + c.interval, before + 1, 15s));
        EXPECT_EQ(osprey_texts().back(), kTimer + c.interval);
        EXPECT_EQ(stored_interval(), c.kept);
        // The service has to end here, because the next case needs a new start to have its stored
        // value read.
        stop_and_wait_gone();
    }
}

TEST_F(OspreyService, NotecardThatCannotBeFoundIsLoggedAsTheHandlersFault) {
    // A copy of Osprey in a folder without Notecard; its libraries come from the build.
    std::filesystem::path folder = std::filesystem::path(m_instance->root()) / "alone";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(osprey_path(), folder / "Osprey");
    std::string libraries = std::filesystem::path(osprey_path()).parent_path().string();
    m_instance->stop();
    ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    // Nor on the search path the service inherits, whatever this computer has installed.
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ASSERT_TRUE(m_instance->start());
    ASSERT_EQ(run_program((folder / "Osprey").string(), {"-i"}).exit_code, 0);
    ProgramResult started = run_program(program_path("sc"), {"start", "Osprey", "--wait"});
    ASSERT_EQ(started.exit_code, 0) << started.output << started.errors;

    ASSERT_EQ(control_osprey(130), 0u);
    std::string fault = "[2] Error during NTServiceOCX_Control event, " +
                        ntsys::to_utf8(GetAPIErrorText(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(wait_for_count(fault, 1, 10s, 1, 109));
    EXPECT_EQ(osprey_texts(1, 109), std::vector<std::string>{fault});
    ASSERT_EQ(control_osprey(200), 0u);
    ASSERT_TRUE(wait_for_count("[Control #200 received]", 1));
    EXPECT_EQ(count_starting("[Control #130"), 0u) << "no control-code entry for the failed start";
    ASSERT_EQ(control_osprey(SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(wait_for_osprey_state(SERVICE_STOPPED));
}

} // namespace

namespace {

// Without a display, or with one named that nobody serves (a desktop that has gone, a stale
// DISPLAY), the program and the service it becomes run on, and the boxes go to standard error.
TEST_F(OspreyService, RunsWithoutADisplayAndPrintsItsBoxes) {
    // Done while the box seam is still set, so the installation's box goes to the seam's log and
    // not to a display.
    ASSERT_EQ(run_osprey({"-i"}).exit_code, 0);
    // Neither the program nor the service it becomes has the box seam now.
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "NTSYS_MSGBOX_LOG"})
        ::unsetenv(name);
    // The empty text stands for a DISPLAY that is not set at all.
    for (const std::string& display : {std::string(), unserved_display()}) {
        SCOPED_TRACE("DISPLAY=" + display);
        // Stopped before DISPLAY changes and started after it, because the service gets its
        // environment from the daemon.
        m_instance->stop();
        if (display.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", display.c_str(), 1);
        ASSERT_TRUE(m_instance->start());
        ProgramResult version = run_osprey({"-v"});
        EXPECT_EQ(version.exit_code, 0) << version.errors;
        // On standard error a box is its title, a colon and its text, closed by a newline; the
        // line break inside the text stays a carriage return and newline.
        EXPECT_NE(version.errors.find("Version: A Test Service (Control OCX)\r\n Version 1.0.23\n"),
                  std::string::npos)
            << version.errors;

        // In the second round the log already holds the first round's entries, so they are counted
        // before the start.
        size_t before = count_starting(kTimer + "60000");
        ProgramResult started = run_program(program_path("sc"), {"start", "Osprey", "--wait"});
        ASSERT_EQ(started.exit_code, 0) << started.output << started.errors;
        EXPECT_TRUE(wait_for_count(kTimer + "60000", before + 1, 15s));
        stop_and_wait_gone();
    }
    ::unsetenv("DISPLAY");
}

} // namespace
