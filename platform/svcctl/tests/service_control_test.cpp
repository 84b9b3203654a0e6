// The control on a real daemon: driven by name through automate, and hosted by a test program that
// the manager runs as a service.
#include "ServiceControl.h"
#include "testing/event_entries.h"
#include "testing/own_user_daemon.h"
#include "testing/service_calls.h"
#include "testing/started_programs.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>
#include <ntsys/text.h>

#include "core/fd.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

using namespace ntsys::testing;
using namespace std::chrono_literals;

namespace {

// Owns one service manager handle and closes it at the end of the scope. A failed open leaves it
// null, and nothing is closed. Where a manager and a service are declared in that order, the
// service is closed first.
struct ScHandle {
    SC_HANDLE handle = nullptr;
    ~ScHandle() {
        if (handle)
            CloseServiceHandle(handle);
    }
};

// The system's text for an error, as the control writes it.
std::string system_text(DWORD error) {
    char buffer[512] = {};
    // No arguments are passed for inserts, so IGNORE_INSERTS keeps marks such as %1 in the text as
    // they are. A failed lookup returns length 0 and so an empty string.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    // System messages end with a line break, which would spoil the comparison with the logged
    // string.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The canonical path has its links resolved and is absolute, so it can stand in a service's
// command line whatever the working directory is.
std::string host_path() {
    return std::filesystem::canonical(program_path("svcctl_test_host")).string();
}

// Runs the actions on a control made by name in a process of its own. Properties put in one run
// are gone in the next, so each list of actions begins by putting ServiceName again.
ProgramResult automate(const std::vector<std::string>& actions) {
    std::vector<std::string> arguments = {"Ntsys.ServiceControl"};
    arguments.insert(arguments.end(), actions.begin(), actions.end());
    return run_program(program_path("automate"), arguments);
}

// The texts of the entries of the source with the type and identifier, oldest first.
std::vector<std::string> texts_of(const std::string& source, WORD type, DWORD id) {
    // Entries with no string or with more than one are left out, so a test that expects a text
    // also checks that it was the entry's only string.
    std::vector<std::string> texts;
    for (const EventEntry& entry : read_event_log()) {
        if (entry.source == source && entry.event_type == type && entry.event_id == id &&
            entry.strings.size() == 1)
            texts.push_back(entry.strings[0]);
    }
    return texts;
}

// Any failure to open counts as absent, a refused access as well as a missing key.
bool key_exists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Each test gets a new fixture and with it a daemon of its own, so services, settings and log
// entries do not carry over from one test to the next.
class ServiceControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_instance.running());
        // The registration has to follow the check that the daemon runs, and it is repeated for
        // each test because each has its own instance. Without it the class cannot be created by
        // name or by CLSID.
        ProgramResult registered = run_program(program_path("regsvr"), {program_path("ServiceControl.so")});
        ASSERT_EQ(registered.exit_code, 0) << registered.errors;
    }

    // Installs the test host as the service NAME with the behaviour words as its arguments.
    void install_host(const std::string& name, const std::string& behaviour) {
        ScHandle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
        // The path is quoted so that a space in it does not split it, while the behaviour stays
        // unquoted so that several words arrive as several arguments. The result looks like
        // "/path/svcctl_test_host" Host refuse-pause.
        std::string command_line = "\"" + host_path() + "\" " + name + " " + behaviour;
        ScHandle service{CreateServiceA(manager.handle, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
        ASSERT_NE(service.handle, nullptr) << GetLastError();
    }

    SERVICE_STATUS status_of(const std::string& name) { return service_status(name); }

    bool wait_for(const std::string& name, DWORD state) { return wait_for_service_state(name, state); }

    // Returns the error code of the control request, 0 for success. When state is given, it
    // receives the state the service reported.
    DWORD control(const std::string& name, DWORD code, DWORD* state = nullptr) {
        return control_service(name, code, state);
    }

    // Returns when the manager has taken the start, not when the service runs. A failed assertion
    // leaves only this helper and not the test, so callers go on to wait for the state they need.
    void start(const std::string& name) {
        ScHandle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
        ScHandle service{OpenServiceA(manager.handle, name.c_str(), SERVICE_ALL_ACCESS)};
        ASSERT_TRUE(StartServiceA(service.handle, 0, nullptr)) << GetLastError();
    }

    TestInstance m_instance; // The daemon of this test.
};

TEST_F(ServiceControlTest, InstallsLogsAndKeepsSettingsForAnyHostByName) {
    ProgramResult installed = automate({"put", "ServiceName", "Demo", "put", "DisplayName", "Demo Service",
                                        "put", "StartMode", "2", "call", "Install", "call", "Install"});
    // The second Install in the same run is false because the first has already created a service
    // of that name.
    EXPECT_EQ(installed.output, "Install = true\nInstall = false\n") << installed.errors;
    ProgramResult qc = run_program(program_path("sc"), {"qc", "Demo"});
    // The control is loaded into automate's process, so the program it registers is automate
    // itself, by its resolved and quoted path.
    std::string quoted = "\"" + std::filesystem::canonical(program_path("automate")).string() + "\"\n";
    for (const std::string& expected :
         {"BINARY_PATH_NAME   : " + quoted, std::string("2    AUTO_START"),
          std::string("10   WIN32_OWN_PROCESS\n"), std::string(": Demo Service\n")})
        EXPECT_NE(qc.output.find(expected), std::string::npos) << expected << "\n" << qc.output;

    // The message file has a text for identifiers up to 9999; beyond, the viewer lists the string.
    ProgramResult logged =
        automate({"put", "ServiceName", "Demo", "call", "LogEvent", "2", "9999", "Hello, log", "call",
                  "LogEvent", "0", "10000", "Beyond", "call", "SaveSetting", "Colours", "Sky", "blue"});
    EXPECT_EQ(logged.output, "LogEvent = true\nLogEvent = true\nSaveSetting = true\n") << logged.errors;
    // The two LogEvent calls must be the newest entries: the one with 9999 is second from the end
    // and the one with 10000 is last. The size is asserted first because the index is computed by
    // subtracting 2.
    std::vector<EventEntry> entries = read_event_log();
    ASSERT_GE(entries.size(), 2u);
    const EventEntry& hello = entries[entries.size() - 2];
    EXPECT_EQ(hello.source, "Demo");
    EXPECT_EQ(hello.event_type, 2);
    EXPECT_EQ(hello.event_id, 9999u);
    // Shows an entry through the viewer program, by record number, so the text also depends on the
    // message file that Install registered for the source.
    auto shown = [](const EventEntry& entry) {
        return run_program(program_path("eventvwr"), {"show", std::to_string(entry.record_number)}).output;
    };
    EXPECT_NE(shown(hello).find("Description: Hello, log\n"), std::string::npos) << shown(hello);
    EXPECT_NE(shown(entries.back()).find("has no message for event 10000"), std::string::npos)
        << shown(entries.back());
    EXPECT_NE(shown(entries.back()).find("%1: Beyond\n"), std::string::npos) << shown(entries.back());

    // Another process, another user: the setting is there to read, but only administrators change it,
    // or the service.
    std::string automate_path = program_path("automate");
    if (can_drop_privileges()) {
        EXPECT_EQ(
            run_unprivileged([&] {
                // One read and three changes in a single run: the read gives the stored value and
                // each change answers false. The comparison is made inside the function, which
                // reports only 0 or 1 to the expectation around it.
                ProgramResult read = run_program(
                    automate_path, {"Ntsys.ServiceControl", "put", "ServiceName", "Demo", "call",
                                    "GetSetting", "Colours", "Sky", "none", "call", "SaveSetting", "Colours",
                                    "Sky", "red", "call", "Install", "call", "Uninstall"});
                return read.output ==
                               "GetSetting = blue\nSaveSetting = false\nInstall = false\nUninstall = false\n"
                           ? 0
                           : 1;
            }),
            0);
    }
    // The first answer is still blue, so the refused attempt to save red changed nothing. A
    // missing key gives the default, and so does a section name with a backslash in it, although
    // the section Colours exists.
    ProgramResult read =
        automate({"put", "ServiceName", "Demo", "call", "GetSetting", "Colours", "Sky", "none", "call",
                  "GetSetting", "Colours", "Sea", "none", "call", "GetSetting", "Col\\ours", "Sky", "none"});
    EXPECT_EQ(read.output, "GetSetting = blue\nGetSetting = none\nGetSetting = none\n");

    // The second call finds no service left to delete and answers false.
    EXPECT_EQ(automate({"put", "ServiceName", "Demo", "call", "Uninstall", "call", "Uninstall"}).output,
              "Uninstall = true\nUninstall = false\n");
    EXPECT_FALSE(key_exists("System\\CurrentControlSet\\Services\\Demo")) << "settings go with the service";
    EXPECT_FALSE(key_exists("System\\CurrentControlSet\\Services\\EventLog\\Application\\Demo"));
}

TEST_F(ServiceControlTest, EventsComeInOrderAndARefusedPauseKeepsTheServiceRunning) {
    install_host("Host", "refuse-pause");
    start("Host");
    ASSERT_TRUE(wait_for("Host", SERVICE_RUNNING));
    // The host asks for pause and continue (2) and shutdown (4), which makes 6. The control adds
    // stop (1), and the manager shows 7.
    EXPECT_EQ(status_of("Host").dwControlsAccepted, 7u) << "stop is always accepted";

    DWORD state = 0;
    // A refusal by the host comes back to the sender as a service-specific error, and the reported
    // state is running again, not pause pending.
    EXPECT_EQ(control("Host", SERVICE_CONTROL_PAUSE, &state),
              static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(state, SERVICE_RUNNING);
    // A continue for a running service succeeds without reaching the host: the list of events
    // below has no Continue.
    EXPECT_EQ(control("Host", SERVICE_CONTROL_CONTINUE, &state), 0u) << "already running";
    // Codes from 128 to 255 are free for a service's own use. This one reaches the host as the
    // Control event, while the interrogation after it is answered without an event.
    EXPECT_EQ(control("Host", 200), 0u);
    EXPECT_EQ(control("Host", SERVICE_CONTROL_INTERROGATE, &state), 0u);
    EXPECT_EQ(state, SERVICE_RUNNING);
    EXPECT_EQ(control("Host", SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(wait_for("Host", SERVICE_STOPPED));
    // The stopped state does not yet mean that the process is gone, so its end is awaited
    // separately, for up to 10 seconds.
    EXPECT_TRUE(wait_until(
        [] { return running_programs_of("svcctl_test_host", std::getenv("NTSYS_ROOT")).empty(); }, 10s))
        << "the host's loop ends with the stop";
    // Takes entries of any type, so an error logged under the same source would also break the
    // comparison. The log's order stands for the order in which the events arrived.
    std::vector<std::string> events;
    for (const EventEntry& entry : read_event_log()) {
        if (entry.source == "Host")
            events.push_back(entry.strings.at(0));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"Start", "Pause", "Control", "Stop"}));
}

TEST_F(ServiceControlTest, RefusedStartStopsWithTheServicesOwnError) {
    install_host("Refuser", "refuse-start");
    start("Refuser");
    ASSERT_TRUE(wait_for("Refuser", SERVICE_STOPPED));
    SERVICE_STATUS status = status_of("Refuser");
    // ERROR_SERVICE_SPECIFIC_ERROR tells the reader to look at the second code, which is 1 for a
    // start the host refused.
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
    // The host logs an event before it answers it, so the entry is there although the start was
    // refused.
    EXPECT_EQ(texts_of("Refuser", EVENTLOG_INFORMATION_TYPE, DISPID_Event_Start),
              std::vector<std::string>{"Start"});
}

TEST_F(ServiceControlTest, PendingStateKeepsRisingWhileAHandlerRuns) {
    install_host("Slow", "slow-pause");
    start("Slow");
    ASSERT_TRUE(wait_for("Slow", SERVICE_RUNNING));
    std::jthread pause([&] { EXPECT_EQ(control("Slow", SERVICE_CONTROL_PAUSE), 0u); });
    // This process's calls wait for the control in flight; another process sees the pending state.
    std::set<std::string> check_points;
    wait_until(
        [&] {
            std::string shown = run_program(program_path("sc"), {"query", "Slow"}).output;
            if (shown.find("6    PAUSE_PENDING") != std::string::npos) {
                size_t at = shown.find("CHECKPOINT         : ");
                if (at != std::string::npos)
                    check_points.insert(shown.substr(at + 21, shown.find('\n', at) - at - 21));
            }
            return shown.find("7    PAUSED") != std::string::npos;
        },
        15s);
    pause.join();
    EXPECT_EQ(status_of("Slow").dwCurrentState, SERVICE_PAUSED);
    EXPECT_TRUE(check_points.contains("0x1") && check_points.contains("0x2") && check_points.contains("0x3"))
        << "the check point rises each second of the three";
    EXPECT_EQ(control("Slow", SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(wait_for("Slow", SERVICE_STOPPED));
}

TEST_F(ServiceControlTest, WithoutTheManagerItLogsWhyAndEnds) {
    // Started directly and not by the manager, the host still gets success from StartService,
    // since it would exit with 3 otherwise. The failed connection is found later, logged as an
    // error with identifier 1, and the host's loop ends with 0.
    ProgramResult by_hand = run_program(host_path(), {"ByHand"});
    EXPECT_EQ(by_hand.exit_code, 0) << by_hand.errors;
    EXPECT_EQ(texts_of("ByHand", EVENTLOG_ERROR_TYPE, 1),
              std::vector<std::string>{system_text(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)});

    // In a debug run the host ends its own loop once it has received Start, so the program returns
    // without any stop request.
    ProgramResult debug = run_program(host_path(), {"Tryout", "debug"});
    EXPECT_EQ(debug.exit_code, 0) << debug.errors;
    EXPECT_EQ(texts_of("Tryout", EVENTLOG_INFORMATION_TYPE, DISPID_Event_Start),
              std::vector<std::string>{"Start"});
    EXPECT_TRUE(texts_of("Tryout", EVENTLOG_ERROR_TYPE, 1).empty())
        << "the debug run does not reach for the manager";
}

} // namespace

namespace {

TEST_F(ServiceControlTest, DaemonStopReachesTheHostAsStop) {
    install_host("Host", "plain");
    start("Host");
    ASSERT_TRUE(wait_for("Host", SERVICE_RUNNING));
    // Stopping the daemon has to take the running service along: right after the call no host of
    // this instance may be left, and no waiting is allowed for.
    m_instance.stop();
    EXPECT_TRUE(running_programs_of("svcctl_test_host", m_instance.root()).empty())
        << "ended before the daemon";
    ASSERT_TRUE(m_instance.start());
    // Read after the daemon has been started again, so the Stop entry must also have been kept
    // across the restart.
    EXPECT_EQ(texts_of("Host", EVENTLOG_INFORMATION_TYPE, DISPID_Event_Stop),
              std::vector<std::string>{"Stop"});
}

} // namespace

namespace {

// Run by a user of its own with a small limit on that user's threads, the host either ends on its
// own or hears at once that its dispatcher has no thread; it never ends on a signal.
TEST_F(ServiceControlTest, AHostWithoutAThreadForItsDispatcherHearsItAndEnds) {
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run the host as a user of its own";
    std::string host = host_path();
    std::string errors = m_instance.root() + "/host.errors";
    bool refused = false;
    // How many threads the host has before it needs the dispatcher's is not fixed here, so a range
    // of limits is tried. Low ones may stop the host earlier, high ones may let it run through.
    for (rlim_t limit = 1; limit <= 12; ++limit) {
        // Opened afresh for each limit and truncated, so the text read afterwards belongs to this
        // run only. The descriptor closes on exec, but the copy that dup2 makes as standard error
        // does not.
        ntsys::Fd written(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(written.valid());
        int exit_code = OwnUserDaemon::run_as_user(
            [&] {
                // The sanitizer's leak check needs a thread at the end, which the host may not get.
                ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
                // Soft and hard limit are the same, so the host cannot raise its own. The limit is
                // set before execl and stays in force in the program that replaces this one. The
                // codes 120 and 121 tell a failed preparation from the host's own 2 and 3.
                rlimit most{limit, limit};
                if (::setrlimit(RLIMIT_NPROC, &most) != 0 || ::dup2(written.get(), 2) != 2)
                    return 120;
                ::execl(host.c_str(), host.c_str(), "Limited", nullptr);
                return 121;
            },
            30s);
        std::string said = read_text_file(errors);
        EXPECT_NE(exit_code, -1) << "at a limit of " << limit << ": " << said;
        // 0x8007041E is ERROR_SERVICE_NO_THREAD (1054, hexadecimal 41E) as an HRESULT. The host
        // prints it when StartService fails and then exits with 3.
        if (said.find("StartService failed with 0x8007041E") != std::string::npos) {
            EXPECT_EQ(exit_code, 3) << said;
            refused = true;
        }
    }
    EXPECT_TRUE(refused) << "some limit leaves the dispatcher without its thread";
}

} // namespace
