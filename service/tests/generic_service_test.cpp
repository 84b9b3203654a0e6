// The framework's main routine and control handler against a recording manager and writer: the
// state reports in their order and the entry each request writes.
#include "fake_event_log.h"
#include "testing/case_names.h"

#include "GenericService.h"
#include "Kestrel.h"
#include "api_error_text.h"
#include "modMain.h"
#include "modMessages.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// The state of every report the framework makes, in order.
class StatusRecorder {
  public:
    // Builds the replacements for the system's two service calls. A handle of 0 plays a refused
    // registration, with the error number set as the system would; any other handle is returned as
    // a success. The lambdas keep a pointer to this recorder, so it must outlive their use.
    ServiceControlCalls calls(SERVICE_STATUS_HANDLE handle) {
        ServiceControlCalls calls;
        calls.RegisterHandler = [handle](LPCSTR, LPHANDLER_FUNCTION) {
            if (handle == 0)
                SetLastError(ERROR_ACCESS_DENIED);
            return handle;
        };
        calls.ReportStatus = [this](SERVICE_STATUS_HANDLE, LPSERVICE_STATUS status) {
            std::lock_guard lock(m_mutex);
            m_states.push_back(status->dwCurrentState);
            // The whole record is copied, because the pointer belongs to the caller.
            m_last = *status;
            return TRUE;
        };
        return calls;
    }
    std::vector<DWORD> states() const {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    SERVICE_STATUS last() const {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<DWORD> m_states; // Reported states, in order.
    SERVICE_STATUS m_last{};     // The most recent record reported.
};

// The procedure named in an entry's insertion string ("Source: X.Y.Procedure" on the first line).
std::u16string procedure_of(const WrittenEntry& entry) {
    // The first line ends at the carriage return. "Source: Pendulum2.Kestrel.OnStop" is then cut
    // after its last full stop, which leaves "OnStop".
    std::u16string first = entry.strings.at(0).substr(0, entry.strings.at(0).find(u'\r'));
    return first.substr(first.rfind(u'.') + 1);
}

class GenericServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Slower than a pass of the main loop, so a stopped report that overtook the handler would show.
        m_writer = new FakeEventLog(20ms);
        gobjEventLog = ntsys::ComPtr<_AppEventLog>::adopt(m_writer);
        gobjKestrel = std::make_unique<Kestrel>();
        gobjService = std::make_unique<GenericService>();
        gobjService->UseEvents(gobjKestrel.get());
        gobjService->Initialize(u"Pendulum2", u"Pendulum2 Demo Service", 60);
    }
    void TearDown() override {
        gobjService.reset();
        gobjKestrel.reset();
        gobjEventLog = nullptr;
    }

    // Runs the main routine on a service thread until it reports running.
    void start_service(SERVICE_STATUS_HANDLE handle = 1) {
        // Installed before the thread starts, so the main routine registers with the recorder and
        // not with the system.
        gobjService->UseServiceControlCalls(m_recorder.calls(handle));
        m_main = std::async(std::launch::async, [] { return gobjService->oServiceMain({u"Pendulum2"}); });
        // Running, and the start entry written: a request can overtake that entry otherwise.
        auto running = [&] {
            std::vector<DWORD> states = m_recorder.states();
            return !states.empty() && states.front() == SERVICE_RUNNING && !m_writer->written().empty();
        };
        // Polls for at most five seconds, so a service that never starts fails the test instead of
        // hanging it.
        for (auto end = std::chrono::steady_clock::now() + 5s;
             !running() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(1ms);
        // A fatal assertion needs a function returning void, which is why this helper gives no
        // result.
        ASSERT_TRUE(running());
    }
    // Waits with a limit, so a main loop that misses its stop shows up as false rather than as an
    // endless wait.
    bool main_routine_returns() { return m_main.wait_for(5s) == std::future_status::ready; }

    std::vector<std::u16string> procedures() const {
        std::vector<std::u16string> names;
        for (const WrittenEntry& entry : m_writer->written())
            names.push_back(procedure_of(entry));
        return names;
    }

    FakeEventLog* m_writer = nullptr; // Owned by gobjEventLog.
    StatusRecorder m_recorder;
    std::future<LONG> m_main; // The service thread.
};

// One sequence of control codes, with the states and the entries' procedures expected from the
// whole run, start included.
struct ControlCase {
    const char* name;
    std::vector<LONG> codes;
    std::vector<DWORD> states;
    std::vector<std::u16string> procedures;
};

// GoogleTest calls this to print a parameter, so a failure shows the case's name instead of raw
// bytes.
void PrintTo(const ControlCase& control, std::ostream* out) {
    *out << control.name;
}

class StateReports : public GenericServiceTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(StateReports, InTheirOrderWithStoppedLast) {
    const ControlCase& control = GetParam();
    start_service();
    for (LONG code : control.codes)
        gobjService->oHandler(code);
    // Must come before the comparisons: the last state is reported by the service thread, and it
    // is certain to be recorded only once the main routine has returned.
    ASSERT_TRUE(main_routine_returns());
    EXPECT_EQ(m_recorder.states(), control.states);
    EXPECT_EQ(procedures(), control.procedures);
    SERVICE_STATUS last = m_recorder.last();
    // 0x110 combines a service in its own process (0x10) with the interactive flag (0x100).
    EXPECT_EQ(last.dwServiceType, 0x110u);
    // 7 is stop (1), pause and continue (2) and shutdown (4) together.
    EXPECT_EQ(last.dwControlsAccepted, 7u);
    EXPECT_EQ(last.dwWin32ExitCode, 0u);
}

// States are 1 stopped, 3 stop pending, 4 running, 5 continue pending, 6 pause pending and 7
// paused. In "PauseContinueStop" the start gives 4, the pause 6, 7, 7, the continue 5, 4, 4 and
// the stop 3, 3, then 1 from the end of the main routine. Interrogation, shutdown and an
// out-of-range code add a single report that repeats the current state.
INSTANTIATE_TEST_SUITE_P(
    Controls, StateReports,
    ::testing::Values(
        ControlCase{"Stop", {1}, {4, 3, 3, 1}, {u"oServiceMain", u"OnStop"}},
        ControlCase{
            "StopWhilePaused", {2, 1}, {4, 6, 7, 7, 3, 3, 1}, {u"oServiceMain", u"OnPause", u"OnStop"}},
        ControlCase{"PauseContinueStop",
                    {2, 3, 1},
                    {4, 6, 7, 7, 5, 4, 4, 3, 3, 1},
                    {u"oServiceMain", u"OnPause", u"OnContinue", u"OnStop"}},
        ControlCase{"Shutdown", {5}, {4, 4, 1}, {u"oServiceMain", u"OnShutdown"}},
        ControlCase{"InterrogatePausedThenShutdown",
                    {2, 4, 5},
                    {4, 6, 7, 7, 7, 7, 1},
                    {u"oServiceMain", u"OnPause", u"OnInterrogate", u"OnShutdown"}},
        ControlCase{
            "OutOfRangeCodeThenStop", {127, 1}, {4, 4, 3, 3, 1}, {u"oServiceMain", u"oHandler", u"OnStop"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenericServiceTest, FailedHandlerRegistrationWritesOneErrorAndReportsNoState) {
    gobjService->UseServiceControlCalls(m_recorder.calls(0));
    // Runs on the test's own thread, because without a handle the main routine returns at once
    // instead of entering its loop.
    EXPECT_EQ(gobjService->oServiceMain({u"Pendulum2"}), 0);
    EXPECT_TRUE(m_recorder.states().empty());
    std::vector<WrittenEntry> written = m_writer->written();
    ASSERT_EQ(written.size(), 1u);
    // The 5 is ERROR_ACCESS_DENIED, set by the recorder's registration call. It must reach the
    // entry both as the number and as the system's text.
    EXPECT_EQ(written[0].strings.at(0),
              u"Source: Pendulum2.GenericService.oServiceMain\r\nError Number: 5\r\n"
              u"Error Description: Could not REGISTER the handler for Pendulum2.\r\n" +
                  GetAPIErrorText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(written[0].type, EVENTLOG_ERROR_TYPE);
}

TEST_F(GenericServiceTest, WorkStepRunsOncePerIntervalAndTicksFreezeWhilePaused) {
    // One second of interval is 20 passes of the 50 ms loop.
    gobjService->Initialize(u"Pendulum2", u"Pendulum2 Demo Service", 1);
    // Started after the second Initialize, so the main loop counts with the one-second interval.
    start_service();
    auto steps = [&] {
        std::vector<std::u16string> names = procedures();
        return std::count(names.begin(), names.end(), u"DoStuff");
    };
    // About 10 of the 20 passes go by here, which leaves roughly half the interval for after the
    // pause.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(steps(), 0) << "the first step comes one full interval after the start";
    gobjService->oHandler(SERVICE_CONTROL_PAUSE);
    // std::clock counts the processor time of the process, not elapsed time. A loop spinning
    // through the 1.5 second pause would use far more than the 0.3 seconds allowed.
    std::clock_t cpu_before = std::clock();
    std::this_thread::sleep_for(1500ms);
    double cpu_seconds = static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    EXPECT_EQ(steps(), 0) << "no step while paused";
    EXPECT_LT(cpu_seconds, 0.3) << "the paused loop waits without using the processor";
    auto continued = std::chrono::steady_clock::now();
    gobjService->oHandler(SERVICE_CONTROL_CONTINUE);
    // About half the interval was counted before the pause, so the step comes before a whole
    // interval of passes (at least 20 x 50 ms) could have been counted again.
    for (auto end = continued + 5s; steps() == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(steps(), 1);
    // With the count kept, about 10 passes or 500 ms remain; a count restarted by the pause would
    // need at least 1000 ms and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - continued, 1000ms);
    // A stop that comes while paused ends the loop too.
    gobjService->oHandler(SERVICE_CONTROL_PAUSE);
    gobjService->oHandler(SERVICE_CONTROL_STOP);
    // The handler's calls above do not show that the loop has ended; only the main routine's
    // return does.
    EXPECT_TRUE(main_routine_returns());
}

// With a search path that leads nowhere, code 130 cannot start its program, and OnUserControl
// returns before logging. The handler's state report still goes out once.
TEST_F(GenericServiceTest, NotecardThatCannotBeStartedWritesNoEntry) {
    ::setenv("PATH", "/nonexistent", 1);
    gobjService->UseServiceControlCalls(m_recorder.calls(1));
    gobjService->oHandler(130);
    EXPECT_TRUE(m_writer->written().empty());
    EXPECT_EQ(m_recorder.states().size(), 1u);
}

// One control code and the parts of the single entry it must write; type 4 is information and 2 a
// warning.
struct HandlerCase {
    LONG code;
    std::u16string source;
    std::u16string procedure;
    LONG number;
    std::u16string description;
    LONG type;
};

void PrintTo(const HandlerCase& handler, std::ostream* out) {
    *out << "code " << handler.code;
}

class HandlerEntries : public GenericServiceTest, public ::testing::WithParamInterface<HandlerCase> {};

// The main routine is not started here, so the log holds the handler's entry alone, without a
// start entry before it.
TEST_P(HandlerEntries, EachCodeWritesItsEntryAndReportsOnce) {
    const HandlerCase& expected = GetParam();
    gobjService->UseServiceControlCalls(m_recorder.calls(1));
    gobjService->oHandler(expected.code);
    std::vector<WrittenEntry> written = m_writer->written();
    ASSERT_EQ(written.size(), 1u);
    // Spelled out here rather than taken from ReportInsertionString, so a change to that layout
    // makes the test fail.
    std::u16string insertion = u"Source: " + expected.source + u"." + expected.procedure +
                               u"\r\nError Number: " + DecimalText(expected.number) +
                               u"\r\nError Description: " + expected.description;
    // Comparing whole vectors also proves that the entry carries exactly one insertion string.
    EXPECT_EQ(written[0].strings, std::vector<std::u16string>{insertion});
    EXPECT_EQ(written[0].type, expected.type);
    EXPECT_EQ(written[0].data, u"Error Number: " + DecimalText(expected.number));
    EXPECT_EQ(m_recorder.states().size(), 1u) << "without a registered handle only the final report goes out";
}

const std::u16string kGeneric = u"Pendulum2.GenericService";
const std::u16string kDemo = u"Pendulum2.Kestrel";
const std::u16string kRange = u"\r\nMessage must be between 128 and 255, inclusive.";

INSTANTIATE_TEST_SUITE_P(
    Codes, HandlerEntries,
    ::testing::Values(
        HandlerCase{1, kDemo, u"OnStop", 2, u"Stopped the service, Pendulum2.", 4},
        HandlerCase{2, kDemo, u"OnPause", 5, u"Paused the service, Pendulum2.", 4},
        HandlerCase{3, kDemo, u"OnContinue", 5, u"Continuing the service, Pendulum2.", 4},
        HandlerCase{4, kDemo, u"OnInterrogate", 2, u"Interrogating the service, Pendulum2.", 4},
        HandlerCase{5, kDemo, u"OnShutdown", 5, u"Stopped the service, Pendulum2 because of system shutdown.",
                    4},
        HandlerCase{131, kDemo, u"OnUserControl", 0, u"Unknown control #131 received.", 4},
        HandlerCase{255, kDemo, u"OnUserControl", 0, u"Unknown control #255 received.", 4},
        HandlerCase{0, kGeneric, u"oHandler", 0, u"Passed custom message # 0 to Pendulum2." + kRange, 2},
        HandlerCase{6, kGeneric, u"oHandler", 0, u"Passed custom message # 6 to Pendulum2." + kRange, 2},
        HandlerCase{127, kGeneric, u"oHandler", 0, u"Passed custom message # 127 to Pendulum2." + kRange, 2},
        HandlerCase{256, kGeneric, u"oHandler", 0, u"Passed custom message # 256 to Pendulum2." + kRange, 2}),
    ntsys::testing::PrintedName());

} // namespace
