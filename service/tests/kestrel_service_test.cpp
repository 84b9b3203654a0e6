// Kestrel end to end: installed, started by hand, driven through the manager, and removed, with every
// entry read back from the Application log.
#include "kestrel_fixture.h"
#include "testing/started_programs.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace ntsys::testing;
using namespace std::chrono_literals;

namespace {

// These are the first part of a report's source line. With the procedure added it reads, for
// example, "Pendulum2.GenericService.oServiceMain".
const std::string kGeneric = "Pendulum2.GenericService";
const std::string kDemo = "Pendulum2.Kestrel";

using ntsys::testing::StartedProgram;

// The instance's root is read from NTSYS_ROOT at each call, so the variable must be set by then.
std::vector<StartedProgram> running_notecards() {
    return ntsys::testing::running_programs_of("Notecard", std::getenv("NTSYS_ROOT"));
}

class KestrelService : public KestrelFixture {
  protected:
    // Two separate runs: -i installs, and a run without arguments asks the manager to start the
    // service. That run can end before the service is up, so the state is polled. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    void install_and_start() {
        ASSERT_EQ(run_kestrel({"-i"}).exit_code, 0);
        ProgramResult started = run_kestrel({});
        ASSERT_EQ(started.exit_code, 0) << started.errors;
        ASSERT_TRUE(wait_for_state(SERVICE_RUNNING)) << "state " << service_state();
    }

    // Sends the code and waits for the entry that answers it.
    void expect_entry_for(DWORD code, const std::string& source, const std::string& procedure, long number,
                          const std::string& description, WORD type) {
        SCOPED_TRACE("control " + std::to_string(code));
        std::string report = kestrel_report(source, procedure, number, description);
        ASSERT_EQ(control_service(code), 0u);
        // One matching entry is enough, so a report already in the log would satisfy this at once.
        // Within one test, each call therefore needs a report that has not been written before.
        ASSERT_TRUE(wait_for_entries(report, 1)) << report;
        EventEntry entry = kestrel_entries(report).back();
        EXPECT_EQ(entry.strings, std::vector<std::string>{report});
        EXPECT_EQ(entry.event_type, type);
        EXPECT_EQ(entry.data, "Error Number: " + std::to_string(number));
    }
};

// The service as the manager and the registry keep it after "Kestrel -i".
void expect_installed() {
    // The manager must hold the path with its quotes, which keep a path containing blanks together
    // as one program name.
    std::string quoted = "\"" + std::filesystem::canonical(kestrel_path()).string() + "\"";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, "Pendulum2", SERVICE_QUERY_CONFIG);
    // The strings that the structure points to are stored in the same buffer behind it, so it has
    // to be much larger than the structure and must live until the last check.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(service, config, static_cast<DWORD>(buffer.size()), &needed));
    // 0x110 is SERVICE_WIN32_OWN_PROCESS (0x10) together with SERVICE_INTERACTIVE_PROCESS (0x100).
    EXPECT_EQ(config->dwServiceType, 0x110u);
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_STREQ(config->lpBinaryPathName, quoted.c_str());
    EXPECT_STREQ(config->lpDisplayName, "Pendulum2 Demo Service");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    // The same configuration is read again through the sc program, which must list the service for
    // a user at the command line too.
    ProgramResult qc = run_program(program_path("sc"), {"qc", "Pendulum2"});
    EXPECT_EQ(qc.exit_code, 0) << qc.errors;
    EXPECT_NE(qc.output.find("Pendulum2 Demo Service"), std::string::npos) << qc.output;
    EXPECT_NE(qc.output.find(quoted), std::string::npos) << qc.output;

    // The event source has to name the message file by its full path in Kestrel's own folder, and
    // the file must really be there for the viewer to format entries.
    std::string folder = std::filesystem::canonical(kestrel_path()).parent_path().string();
    ProgramResult source =
        run_program(program_path("reg"),
                    {"query", "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\Pendulum2"});
    EXPECT_EQ(source.exit_code, 0) << source.errors;
    EXPECT_NE(source.output.find(folder + "/Parchment.dll"), std::string::npos) << source.output;
    EXPECT_NE(source.output.find("TypesSupported"), std::string::npos) << source.output;
    EXPECT_TRUE(std::filesystem::exists(folder + "/Parchment.dll"))
        << "the message file is built beside Kestrel";
}

// Follows one service through its whole life on a single instance. The order is fixed: every state
// check builds on the control sent before it, and the box count holds only because nothing but the
// installation has shown a box so far.
TEST_F(KestrelService, InstallsStartsAnswersEveryControlAndUninstalls) {
    ASSERT_EQ(run_kestrel({"-i"}).exit_code, 0);
    expect_installed();
    ProgramResult by_hand = run_kestrel({});
    ASSERT_EQ(by_hand.exit_code, 0) << by_hand.errors;
    ASSERT_TRUE(wait_for_state(SERVICE_RUNNING)) << "state " << service_state();

    // The start report: three lines, its raw data, the fixed identifier and category.
    std::string started =
        kestrel_report(kGeneric, "oServiceMain", 1, "STARTED the service, Pendulum2 Demo Service.");
    ASSERT_TRUE(wait_for_entries(started, 1));
    EventEntry entry = kestrel_entries(started).front();
    EXPECT_EQ(entry.strings, std::vector<std::string>{started});
    EXPECT_EQ(entry.data, "Error Number: 1");
    EXPECT_EQ(entry.event_id, 0x40000002u);
    EXPECT_EQ(entry.category, 0);
    EXPECT_EQ(entry.event_type, EVENTLOG_INFORMATION_TYPE);
    // The viewer formats it through Parchment.dll into the same three lines.
    ProgramResult shown =
        run_program(program_path("eventvwr"), {"show", std::to_string(entry.record_number)});
    EXPECT_EQ(shown.exit_code, 0) << shown.errors;
    // Its later lines end in LF alone, lined up under the first.
    std::string description = started;
    // Each CR LF becomes LF and 13 blanks, the length of "Description: ". The search goes on from
    // the same position and still ends, because the inserted text contains no CR.
    for (size_t at = description.find("\r\n"); at != std::string::npos; at = description.find("\r\n", at))
        description.replace(at, 2, "\n" + std::string(13, ' '));
    EXPECT_NE(shown.output.find("Description: " + description + "\n"), std::string::npos) << shown.output;
    EXPECT_EQ(boxes().size(), 1u) << "starting by hand shows nothing";

    expect_entry_for(SERVICE_CONTROL_PAUSE, kDemo, "OnPause", 5, "Paused the service, Pendulum2.", 4);
    // Read once without waiting, so the service must have reported the pause to the manager by the
    // time its entry can be read.
    EXPECT_EQ(service_state(), SERVICE_PAUSED);
    expect_entry_for(SERVICE_CONTROL_INTERROGATE, kDemo, "OnInterrogate", 2,
                     "Interrogating the service, Pendulum2.", 4);
    // Interrogating must only report, so the service is still paused.
    EXPECT_EQ(service_state(), SERVICE_PAUSED);
    expect_entry_for(SERVICE_CONTROL_CONTINUE, kDemo, "OnContinue", 5, "Continuing the service, Pendulum2.",
                     4);
    EXPECT_EQ(service_state(), SERVICE_RUNNING);
    // 131 and 200 lie in the range for user codes, so the manager passes them on, but the program
    // has no action for them and only logs the number.
    expect_entry_for(131, kDemo, "OnUserControl", 0, "Unknown control #131 received.", 4);
    expect_entry_for(200, kDemo, "OnUserControl", 0, "Unknown control #200 received.", 4);
    EXPECT_TRUE(running_notecards().empty()) << "unknown codes start nothing";

    // The description begins with a blank. The same text follows the program name in the command
    // line checked below.
    expect_entry_for(129, kDemo, "OnUserControl", 0, " Time for lunch -- are you buying?", 4);
    std::vector<StartedProgram> notecards;
    // The predicate stores the list of each poll, so the one that ended the wait is still at hand
    // for the checks and the kill.
    ASSERT_TRUE(wait_until([&] { return !(notecards = running_notecards()).empty(); }, 10s));
    EXPECT_EQ(notecards.front().command_line, "Notecard.EXE Time for lunch -- are you buying?");
    // Nothing else in this test ends the Notecards it caused to start.
    for (const StartedProgram& notecard : notecards)
        ::kill(notecard.pid, SIGKILL);

    // The manager keeps codes outside 128 to 255 from the service; the handler's own answer to them
    // is shown by the unit tests.
    EXPECT_EQ(control_service(127), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // With 127 above, this covers the first code on either side of the range.
    EXPECT_EQ(control_service(256), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    expect_entry_for(SERVICE_CONTROL_STOP, kDemo, "OnStop", 2, "Stopped the service, Pendulum2.", 4);
    // The entry may be written before the service has fully stopped, so the state gets a wait of
    // its own.
    EXPECT_TRUE(wait_for_state(SERVICE_STOPPED));

    ASSERT_EQ(run_kestrel({"-u"}).exit_code, 0);
    EXPECT_EQ(service_state(), 0u) << "the service is gone";
}

TEST_F(KestrelService, WorkStepComesEachIntervalAndNeverWhilePaused) {
    install_and_start();
    // At a time scale of 0.01 the 60 second interval lasts about 0.6 s.
    ASSERT_TRUE(wait_for_entries("Got here!", 3, 10s));
    std::string report = kestrel_report(kDemo, "DoStuff", 0, "Got here!");
    EXPECT_EQ(kestrel_entries("Got here!").front().strings, std::vector<std::string>{report});

    ASSERT_EQ(control_service(SERVICE_CONTROL_PAUSE), 0u);
    size_t paused_count = kestrel_entries("Got here!").size();
    std::this_thread::sleep_for(2s); // More than three intervals.
    // Only the work step under way at the pause, if one was, may still land.
    EXPECT_LE(kestrel_entries("Got here!").size(), paused_count + 1);
    paused_count = kestrel_entries("Got here!").size();

    ASSERT_EQ(control_service(SERVICE_CONTROL_CONTINUE), 0u);
    EXPECT_TRUE(wait_for_entries("Got here!", paused_count + 2, 10s));
    ASSERT_EQ(control_service(SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(wait_for_state(SERVICE_STOPPED));
}

TEST_F(KestrelService, StartByHandReportsWhyTheManagerRefused) {
    // A word that is no switch is treated like no argument at all: Kestrel tries to start the
    // service. The refusal does not change the exit code, so the reason is found only in the log.
    ProgramResult missing = run_kestrel({"hello"});
    EXPECT_EQ(missing.exit_code, 0);
    std::string not_installed = kestrel_report(kGeneric, "StartFromCmdLine", ERROR_SERVICE_DOES_NOT_EXIST,
                                               "Could not OPEN the service, Pendulum2.\r\n" +
                                                   error_text(ERROR_SERVICE_DOES_NOT_EXIST));
    // No wait is needed, because the process that writes this entry has already ended.
    ASSERT_EQ(kestrel_entries(not_installed).size(), 1u);
    EXPECT_EQ(kestrel_entries(not_installed).front().strings, std::vector<std::string>{not_installed});
    EXPECT_EQ(kestrel_entries(not_installed).front().event_type, EVENTLOG_ERROR_TYPE);

    // With the service running, the second start by hand reaches the manager and is refused at a
    // later step, START instead of OPEN.
    install_and_start();
    ASSERT_EQ(run_kestrel({}).exit_code, 0);
    std::string already = kestrel_report(kGeneric, "StartFromCmdLine", ERROR_SERVICE_ALREADY_RUNNING,
                                         "Could not START the service, Pendulum2.\r\n" +
                                             error_text(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_TRUE(wait_for_entries(already, 1));
    EXPECT_EQ(kestrel_entries(already).front().strings, std::vector<std::string>{already});
    EXPECT_EQ(boxes().size(), 1u) << "only the install box; starting by hand shows nothing";
    ASSERT_EQ(control_service(SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(wait_for_state(SERVICE_STOPPED));
}

TEST_F(KestrelService, UninstallingARunningServiceRemovesItWhenItStops) {
    install_and_start();
    ASSERT_EQ(run_kestrel({"-u"}).exit_code, 0);
    EXPECT_EQ(boxes().back().title, "Success!");
    // Removal of a running service only marks it, so the manager still reports it as running until
    // the stop below.
    EXPECT_EQ(service_state(), SERVICE_RUNNING) << "not stopped first";
    ASSERT_EQ(control_service(SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(wait_until([] { return service_state() == 0; }, 10s)) << "gone once stopped";
}

TEST_F(KestrelService, DaemonStopShutsKestrelDown) {
    install_and_start();
    // The daemon is stopped in the orderly way, which must give Kestrel time to write its entry.
    // It is started again because the log and the state are read through it.
    m_instance->stop();
    ASSERT_TRUE(m_instance->start());
    std::string report =
        kestrel_report(kDemo, "OnShutdown", 5, "Stopped the service, Pendulum2 because of system shutdown.");
    EXPECT_TRUE(wait_for_entries(report, 1)) << report;
    // The full stop right after the name keeps the shutdown report from matching this text.
    EXPECT_TRUE(kestrel_entries("Stopped the service, Pendulum2.").empty()) << "shutdown, not stop";
    // Still installed after the restart, but not started again, because it is a demand-start
    // service.
    EXPECT_EQ(service_state(), SERVICE_STOPPED);
}

TEST_F(KestrelService, KilledDaemonLeavesNoKestrelRunning) {
    install_and_start();
    std::string root = std::getenv("NTSYS_ROOT");
    // Without this check, the empty list at the end would also pass if Kestrel had never run.
    ASSERT_FALSE(running_programs_of("Kestrel", root).empty());
    // SIGKILL leaves the daemon no chance to tell its services to shut down, so Kestrel has to end
    // without being asked.
    m_instance->stop(SIGKILL);
    EXPECT_TRUE(wait_until([&] { return running_programs_of("Kestrel", root).empty(); }, 5s));
}

} // namespace
