// A service's whole life through the API: install, start, pause, continue, interrogate, custom
// codes, stop and delete, with the states and error codes on the way.
#include "scm/tests/scm_fixture.h"

#include <ntsys/kernel.h>
#include <ntsys/registry.h>

#include <algorithm>
#include <csignal>
#include <string>

using namespace scm_test;

namespace {

// Compares whole lines, so "control 20" would not be found in a log that holds "control 200".
bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

} // namespace

TEST_F(ScmTest, ServiceRunsThroughEveryControl) {
    ScHandle service = install("Lifecycle");
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    // Even a question about the state is refused while nothing runs; the state of a stopped
    // service comes from QueryServiceStatus instead.
    EXPECT_EQ(last_error_of(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status)),
              ERROR_SERVICE_NOT_ACTIVE);

    LPCSTR arguments[] = {"alpha", "beta gamma"};
    ASSERT_TRUE(StartServiceA(service.get(), 2, arguments)) << GetLastError();
    // Sent before the wait, so the second start must be refused whether the service is still
    // starting or already running.
    EXPECT_EQ(last_error_of(StartServiceA(service.get(), 0, nullptr)), ERROR_SERVICE_ALREADY_RUNNING);
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    // The service name comes before the caller's arguments, as ServiceMain receives it. The log
    // joins them with spaces, so "beta gamma" cannot be told from two arguments here.
    EXPECT_TRUE(contains(log_lines("Lifecycle"), "main Lifecycle alpha beta gamma"));

    // One control to send and the state its own reply must show; the steps build on each other, so
    // their order matters.
    struct Step {
        DWORD control;
        DWORD state_after;
    };
    // Interrogation is sent once while paused and once while running, to show that it reports the
    // state without changing it. Code 200 lies in the range 128 to 255 left to services and keeps
    // the state too.
    for (Step step :
         {Step{SERVICE_CONTROL_PAUSE, SERVICE_PAUSED}, Step{SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED},
          Step{SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING}, Step{200, SERVICE_RUNNING},
          Step{SERVICE_CONTROL_INTERROGATE, SERVICE_RUNNING}}) {
        ASSERT_TRUE(ControlService(service.get(), step.control, &status))
            << "control " << step.control << ": error " << GetLastError();
        // The state is read from the reply with no wait in between, so the call has to return
        // after the service has reported its new state.
        EXPECT_EQ(status.dwCurrentState, step.state_after) << "control " << step.control;
        EXPECT_EQ(status.dwControlsAccepted,
                  SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN);
    }
    EXPECT_TRUE(contains(log_lines("Lifecycle"), "control 200"));

    // Codes that are no control at all, and shutdown, never reach the service.
    for (DWORD code : {0u, 6u, 127u, 256u})
        EXPECT_EQ(last_error_of(ControlService(service.get(), code, &status)), ERROR_INVALID_PARAMETER)
            << code;
    // Shutdown is a real control code but one that callers may not send, hence a different error
    // from the codes refused above.
    EXPECT_EQ(last_error_of(ControlService(service.get(), SERVICE_CONTROL_SHUTDOWN, &status)),
              ERROR_INVALID_SERVICE_CONTROL);
    // An error code alone would not prove that the service was spared; its log does.
    EXPECT_FALSE(contains(log_lines("Lifecycle"), "control 127"));

    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    // The reply shows the stop under way, not finished, so callers have to wait for the stopped
    // state themselves.
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
    ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_SUCCESS) << "a service that reported stopped was not aborted";
    // Code 130 is a valid custom code, so the refusal comes from the stopped state and not from
    // the number.
    EXPECT_EQ(last_error_of(ControlService(service.get(), 130, &status)), ERROR_SERVICE_NOT_ACTIVE);
    // The process writes this line after it has reported stopped, so the log can lag behind the
    // state and has to be polled.
    EXPECT_TRUE(ntsys::testing::wait_until(
        [&] { return contains(log_lines("Lifecycle"), "dispatcher returned"); }, std::chrono::seconds(5)));

    // The handle is still open, so the service is marked but not removed, and a second delete
    // finds the mark.
    ASSERT_TRUE(DeleteService(service.get()));
    EXPECT_EQ(last_error_of(DeleteService(service.get())), ERROR_SERVICE_MARKED_FOR_DELETE);
    // Closing the last handle completes the delete; without this the open below would still find
    // the service.
    service.reset();
    EXPECT_EQ(open("Lifecycle"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ScmTest, ControlsNotAcceptedOrPendingAreRefused) {
    // Accept mask 1 is SERVICE_ACCEPT_STOP alone, so pause is a valid control this service does
    // not take. The slow stop holds it in the pending state long enough for the refusals further
    // down.
    ScHandle service = install("Refusing", "--accept 1 --slow-stop 1500");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    SERVICE_STATUS status{};
    EXPECT_EQ(last_error_of(ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status)),
              ERROR_INVALID_SERVICE_CONTROL);
    // The status is filled although the call failed, so a caller learns the state without a second
    // query.
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING) << "the refusal reports the state it was refused in";
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    // While the stop is pending even interrogation and the custom code 128 are refused, and with
    // another error than a control that is not accepted.
    for (DWORD control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE, 128u})
        EXPECT_EQ(last_error_of(ControlService(service.get(), control, &status)),
                  ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            << control;
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
}

TEST_F(ScmTest, DeletingARunningServiceRemovesItOnceStoppedAndClosed) {
    // Removal needs two things, the service stopped and every handle closed; this test meets them
    // one by one and checks after each.
    ScHandle service = install("DeleteRunning");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    ASSERT_TRUE(DeleteService(service.get()));
    // A marked service can still be opened, and this second handle later keeps it in existence
    // when the first is closed.
    ScHandle second = open("DeleteRunning");
    ASSERT_NE(second, nullptr) << "still there while it runs";
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
    // The service is stopped now, so it is the mark that prevents the start.
    EXPECT_EQ(last_error_of(StartServiceA(second.get(), 0, nullptr)), ERROR_SERVICE_MARKED_FOR_DELETE);
    // The name stays taken until the removal is complete, so creating a service of the same name
    // reports the mark too.
    ScHandle again(CreateServiceA(m_manager.get(), "DeleteRunning", nullptr, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    service.reset();
    // The handle from this open is a temporary that closes at the end of the statement, so it does
    // not delay the removal.
    EXPECT_NE(open("DeleteRunning"), nullptr) << "one handle is still open";
    second.reset();
    EXPECT_EQ(open("DeleteRunning"), nullptr);
    // Looks past the service API into the registry, where the service's key has to be gone as
    // well.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\DeleteRunning", 0,
                            KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

// A delete that was confirmed but not yet done, because a handle is open or the service runs, is
// done by the next daemon when this one is killed first.
TEST_F(ScmTest, ConfirmedDeleteIsFinishedByTheDaemonAfterAKill) {
    // Covers both reasons for a delayed delete, an open handle and a running process, with a third
    // service as proof that the recovery removes nothing else.
    ScHandle stopped = install("DeleteHeld");
    ScHandle running = install("DeleteRunningKilled");
    ScHandle kept = install("NotDeleted");
    ASSERT_TRUE(StartServiceA(running.get(), 0, nullptr));
    ASSERT_TRUE(wait_for_state(running.get(), SERVICE_RUNNING));
    ASSERT_TRUE(DeleteService(stopped.get()));
    ASSERT_TRUE(DeleteService(running.get()));
    ASSERT_NE(open("DeleteHeld"), nullptr) << "held open: not gone yet";
    // SIGKILL cannot be caught, so the daemon gets no chance to finish the deletes on its way out.
    m_instance->stop(SIGKILL);
    // The handles belonged to the killed daemon's connections.
    (void)stopped.release();
    (void)running.release();
    (void)kept.release();
    (void)m_manager.release();
    // The same instance starts again, so the new daemon finds what the killed one had stored.
    ASSERT_TRUE(m_instance->start());
    m_manager.reset(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    for (const char* name : {"DeleteHeld", "DeleteRunningKilled"}) {
        EXPECT_EQ(open(name), nullptr) << name;
        // The error must be that the service does not exist; a mark carried over the restart would
        // leave the delete unfinished.
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST) << name;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                (std::string("System\\CurrentControlSet\\Services\\") + name).c_str(), 0,
                                KEY_READ, &key),
                  ERROR_FILE_NOT_FOUND)
            << name;
    }
    EXPECT_NE(open("NotDeleted"), nullptr);
    // The name is free again.
    EXPECT_NE(install("DeleteHeld"), nullptr);
}

TEST_F(ScmTest, ServiceSideCallsRefuseWhatIsNotTheirs) {
    ScHandle service = install("Prober");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    // The service tries the calls on itself and logs each outcome with its error number, so the
    // checks compare complete lines.
    auto lines = log_lines("Prober");
    for (const char* expected :
         {"probe register 1083", "probe status-handle 6", "probe status-state 13", "probe dispatcher 1056"})
        EXPECT_TRUE(contains(lines, expected)) << expected;
}

TEST_F(ScmTest, DispatcherOutsideAServiceProcessFailsAtOnce) {
    // The test starts the program directly, not through StartServiceA, so there is no service
    // manager waiting for its dispatcher.
    auto result =
        ntsys::testing::run_program(ntsys::testing::program_path("ntsys_test_service"), {"--name", "X"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // An exact comparison: the error is reported and nothing else is printed, so the dispatcher
    // did not go on to run the service.
    EXPECT_EQ(result.output, "dispatcher error 1063\n");
}

// An interactive service gets the desktop of the administrator who starts it, for that run, else
// the daemon's own; other services get none.
TEST_F(ScmTest, InteractiveServicesSeeTheStartersDesktopOrTheDaemons) {
    ::setenv("DISPLAY", ":77", 1);
    ::unsetenv("XAUTHORITY");
    // The manager handle belongs to the old daemon and is closed before that daemon goes. The new
    // instance is made after DISPLAY was set, so that :77 becomes the daemon's own desktop.
    m_manager.reset();
    m_instance.reset();
    m_instance = std::make_unique<ntsys::testing::TestInstance>();
    m_manager.reset(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle desktop = install("Desktop", "", SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    ScHandle plain = install("Plain");
    // One start of a service: the starter's environment before it and the line the service must
    // log. The handle is borrowed from the variables above, which outlive the table.
    struct Run {
        const char* display;   // The starter's; null for none.
        const char* authority; // The starter's XAUTHORITY.
        SC_HANDLE service;
        const char* name;
        std::string expected;
    };
    // Two starters, one with a desktop and one without, each meet the interactive and the plain
    // service. A dash stands for an unset variable, so the third row shows the daemon's :77
    // without any authority file.
    const Run runs[] = {
        {":99", "/tmp/starter.xauth", desktop.get(), "Desktop",
         "env DISPLAY=:99 XAUTHORITY=/tmp/starter.xauth"},
        {":99", "/tmp/starter.xauth", plain.get(), "Plain", "env DISPLAY=- XAUTHORITY=-"},
        {nullptr, nullptr, desktop.get(), "Desktop", "env DISPLAY=:77 XAUTHORITY=-"},
        {nullptr, nullptr, plain.get(), "Plain", "env DISPLAY=- XAUTHORITY=-"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.expected);
        // Changes the environment of the test process itself, which is the starter whose desktop
        // the call passes on.
        run.display ? ::setenv("DISPLAY", run.display, 1) : ::unsetenv("DISPLAY");
        run.authority ? ::setenv("XAUTHORITY", run.authority, 1) : ::unsetenv("XAUTHORITY");
        ASSERT_TRUE(StartServiceA(run.service, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(wait_for_state(run.service, SERVICE_RUNNING));
        std::string seen;
        // The log keeps the lines of earlier runs and each service is started twice, so the last
        // matching line is the one of this run.
        for (const auto& line : log_lines(run.name)) {
            if (line.rfind("env ", 0) == 0)
                seen = line;
        }
        EXPECT_EQ(seen, run.expected);
        SERVICE_STATUS status{};
        // The same service is started again by a later row, which would fail if it were still
        // running.
        ASSERT_TRUE(ControlService(run.service, SERVICE_CONTROL_STOP, &status));
        ASSERT_TRUE(wait_for_state(run.service, SERVICE_STOPPED));
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("XAUTHORITY");
}
