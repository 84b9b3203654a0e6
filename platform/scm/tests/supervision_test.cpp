// Supervision: processes that die, services that hang, many services at once, automatic start
// with dependencies, and the stop of every service with the daemon.
#include "scm/tests/plain_fixture.h"
#include "scm/tests/scm_fixture.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

using namespace scm_test;
using Clock = std::chrono::steady_clock;

namespace {

// The descriptors of the kinds a service's run takes (its pidfd, a dispatcher's channel, timers),
// so that what the daemon opens for good of other kinds at its own time does not count.
size_t run_descriptors(pid_t pid) {
    // With the error_code overloads nothing throws: a folder that cannot be opened gives the end
    // iterator at once, and the count is 0.
    std::error_code error;
    size_t count = 0;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // A descriptor closed between the listing and this read gives an empty target, which
        // matches none of the kinds. The increment then resets the error, so the walk goes on with
        // the next entry.
        std::string target = std::filesystem::read_symlink(entry->path(), error).string();
        // A socket's link carries its inode number, as in "socket:[4711]", so only its prefix can
        // be compared; the two anonymous kinds are compared whole.
        count += target == "anon_inode:[pidfd]" || target == "anon_inode:[timerfd]" ||
                 target.starts_with("socket:");
    }
    return count;
}

// Signal 0 delivers nothing and only asks whether the id exists. A zombie still exists, so true
// means the process has been reaped too; a refusal for lack of rights (EPERM) means it is there
// and gives false.
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Gone, or ended and waiting for a parent that is not the daemon (after the daemon died) to reap it.
bool process_ended(pid_t pid) {
    std::string text = ntsys::testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold blanks and parentheses, so the
    // last one counts: in "42 (a) b) Z 1" it is at index 8, and the three characters after it are
    // " Z ". A text without any, as when there is no file to read, counts as ended.
    auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 1, 3, " Z ") == 0 || process_gone(pid);
}

// Goes by process_ended, not process_gone, so it also holds for orphans that nobody has reaped
// yet.
bool ends_soon(pid_t pid) {
    return ntsys::testing::wait_until([&] { return process_ended(pid); }, std::chrono::seconds(5));
}

// Whether the System log holds an entry of the manager with this id naming the text.
bool system_log_has(DWORD event_id, const std::string& text) {
    // The log is opened anew on each call, so a caller that polls reads from the oldest entry
    // again and sees entries written since its last try.
    HANDLE log = OpenEventLogA(nullptr, "System");
    if (!log)
        return false;
    std::vector<BYTE> buffer(65536);
    bool found = false;
    DWORD read = 0, needed = 0;
    // Each read returns as many whole records as fit the buffer and goes on where the last one
    // ended. Reaching the end of the log makes the call fail, which is the ordinary way out of the
    // loop without a match.
    while (!found && ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), &read, &needed)) {
        for (DWORD at = 0; at < read;) {
            auto* record = reinterpret_cast<EVENTLOGRECORD*>(buffer.data() + at);
            // The source name follows the fixed part of the record directly, ending in a null,
            // while the strings lie at an offset counted from the record's start. Only the first
            // string is compared.
            std::string source = reinterpret_cast<const char*>(record + 1);
            std::string first(reinterpret_cast<const char*>(record) + record->StringOffset);
            found = found ||
                    (source == "Service Control Manager" && record->EventID == event_id && first == text);
            // Length covers the whole variable-sized record, so adding it lands on the next one;
            // the fixed structure's size would land inside the source name.
            at += record->Length;
        }
    }
    CloseEventLog(log);
    return found;
}

} // namespace

TEST_F(ScmTest, KilledServiceShowsStoppedWithProcessAborted) {
    // The process gets SIGKILL and so cannot report a stop itself: the state, the exit code and
    // the log entry below must all come from the daemon noticing the death.
    ScHandle service = install("Victim");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    pid_t pid = pid_of("Victim");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 1000)) << "noticed within a second";
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_TRUE(ntsys::testing::wait_until([&] { return process_gone(pid); }, std::chrono::seconds(2)))
        << "reaped, not left a zombie";
    // The entry names the display name, not the service name "Victim". It is polled for because it
    // need not be in the log yet when the state changes.
    EXPECT_TRUE(ntsys::testing::wait_until([] { return system_log_has(7034, "Victim display"); },
                                           std::chrono::seconds(5)));
    // The viewer finds the manager's message file and shows the entry as a sentence.
    auto shown = ntsys::testing::run_program(ntsys::testing::program_path("eventvwr"),
                                             {"list", "--log", "System", "--id", "7034"});
    EXPECT_EQ(shown.exit_code, 0) << shown.errors;
    EXPECT_NE(
        shown.output.find("The Victim display service terminated unexpectedly.  It has done this 1 time(s)."),
        std::string::npos)
        << shown.output;
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << "starts again after the crash";
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
}

TEST_F(ScmTest, HungHandlerTimesOutWithoutHoldingUpOthers) {
    // The handler sleeps 60 seconds on control 200, so an answer within this test's limits can
    // only come from this time-out.
    set_pipe_timeout(1500);
    ScHandle hung = install("Hung", "--hang-control 200");
    ScHandle other = install("Other");
    for (SC_HANDLE service : {hung.get(), other.get()}) {
        ASSERT_TRUE(StartServiceA(service, 0, nullptr));
        ASSERT_TRUE(wait_for_state(service, SERVICE_RUNNING));
    }
    // The hung control comes from another process: one process's calls share one connection.
    auto started = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE own = OpenServiceA(manager, "Hung", SERVICE_USER_DEFINED_CONTROL);
        SERVICE_STATUS status{};
        // The parent cannot see the child's test failures, so the exit code carries the result: 0
        // only for the expected error. _Exit skips the destructors and exit handlers copied by the
        // fork, which belong to the parent.
        std::_Exit(last_error_of(ControlService(own, 200, &status)) == ERROR_SERVICE_REQUEST_TIMEOUT ? 0 : 1);
    }
    // The test program logs a control before it starts to sleep, so this line shows that the
    // handler has been entered.
    ASSERT_TRUE(ntsys::testing::wait_until(
        [&] {
            auto lines = log_lines("Hung");
            return std::find(lines.begin(), lines.end(), "control 200") != lines.end();
        },
        std::chrono::seconds(5)));
    // The hung control is outstanding now; the other service answers at once meanwhile.
    SERVICE_STATUS status{};
    auto asked = Clock::now();
    ASSERT_TRUE(ControlService(other.get(), SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    // The limit lies well below the 1500 ms time-out: if the hung control held up other services,
    // this call would take about that long and fail here.
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));
    int wait_status = -1;
    // WNOHANG makes waitpid return 0 while the child runs, so a child that never ends fails the
    // test after ten seconds instead of blocking it.
    ASSERT_TRUE(ntsys::testing::wait_until([&] { return ::waitpid(child, &wait_status, WNOHANG) == child; },
                                           std::chrono::seconds(10)));
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << "the hung control gave 1053";
    // The clock was read before the fork, so this span includes the child's own set-up; the 100 ms
    // below the time-out are tolerance.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1400));
    ::kill(pid_of("Hung"), SIGKILL);
}

TEST_F(ScmTest, ServiceThatNeverConnectsTimesOut) {
    set_pipe_timeout(800);
    ScHandle service = install("Silent", "--no-dispatcher");
    // The start call itself waits for the dispatcher to connect, so the state and exit code can be
    // checked right after it without polling.
    EXPECT_EQ(last_error_of(StartServiceA(service.get(), 0, nullptr)), ERROR_SERVICE_REQUEST_TIMEOUT);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_SERVICE_REQUEST_TIMEOUT);
    // Creating the service does not look for the program, so the missing file only shows when the
    // service is started.
    ScHandle missing(CreateServiceA(m_manager.get(), "NoProgram", nullptr, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                    "/tmp/no-such-service-program.exe", nullptr, nullptr, nullptr, nullptr,
                                    nullptr));
    EXPECT_EQ(last_error_of(StartServiceA(missing.get(), 0, nullptr)), ERROR_FILE_NOT_FOUND);
}

TEST_F(ScmTest, ServiceThatEndsBeforeItsDispatcherConnectsFailsItsStart) {
    for (const char* program : {"/bin/true", "/bin/false"}) {
        // Adding 5 skips "/bin/", so the services are named "true" and "false". One program exits
        // with 0 and the other with 1; both starts must fail alike, whatever the exit code.
        ScHandle service(CreateServiceA(m_manager.get(), program + 5, nullptr, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        program, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(service, nullptr) << GetLastError();
        EXPECT_EQ(last_error_of(StartServiceA(service.get(), 0, nullptr)), ERROR_PROCESS_ABORTED) << program;
        SERVICE_STATUS status{};
        ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
        EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED) << program;
        EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED) << program;
    }
}

// The daemon's stop ends a start that waits for its process at once, not at the start's time-out.
TEST_F(ScmTest, DaemonStoppingDuringAStartEndsTheStartAndItsProcess) {
    // Thirty seconds is far above the ten allowed for the stop below, so a start that merely ran
    // into its time-out could not pass.
    set_pipe_timeout(30000);
    ScHandle service = install("Waiting", "--no-dispatcher");
    // The start blocks until the daemon ends it. On a connection of its own it leaves the
    // fixture's connection free for the state query made meanwhile.
    OwnConnection starter(m_instance->root());
    std::uint64_t handle = starter.open("Waiting");
    ASSERT_NE(handle, 0u);
    // The future is declared after the connection, so on an early return it is destroyed first and
    // waits for the thread that still uses the connection.
    auto start = std::async(std::launch::async, [&] { return starter.start(handle); });
    pid_t pid = 0;
    // A ledger line begins with the process id, and this daemon runs a single service, so the
    // first number in the file is the one wanted.
    ASSERT_TRUE(ntsys::testing::wait_until(
        [&] { return std::ifstream(m_instance->root() + "/service-processes") >> pid && pid > 0; },
        std::chrono::seconds(5)))
        << "the process is in the ledger once the supervisor has it";
    EXPECT_EQ(state_of(service.get()), SERVICE_START_PENDING);
    // The handles are released while the daemon that gave them out still runs.
    service.reset();
    m_manager.reset();
    auto asked = Clock::now();
    m_instance->stop();
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));
    ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    DWORD error = start.get();
    // Both are accepted: the stopping daemon may still answer the call, or the connection may
    // close before an answer arrives.
    EXPECT_TRUE(error == ERROR_SHUTDOWN_IN_PROGRESS || error == RPC_S_CALL_FAILED) << error;
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(ScmTest, HundredServicesStartTogetherAndLeaveNothingBehind) {
    constexpr int count = 100;
    std::vector<ScHandle> services;
    for (int i = 0; i < count; ++i)
        services.push_back(install("Many" + std::to_string(i)));
    std::vector<std::future<DWORD>> starts;
    for (int i = 0; i < count; ++i) {
        // The name is copied into the closure, because the loop variable changes while the threads
        // run.
        starts.push_back(std::async(std::launch::async, [name = "Many" + std::to_string(i)] {
            SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
            SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_START);
            // The error is taken before the handles are closed, since those calls may set the last
            // error themselves.
            DWORD error = last_error_of(StartServiceA(service, 0, nullptr));
            CloseServiceHandle(service);
            CloseServiceHandle(manager);
            return error;
        }));
    }
    for (auto& start : starts)
        EXPECT_EQ(start.get(), ERROR_SUCCESS);
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        // The main routine logs its process id before it reports running, so the id can be read
        // from the log once this wait succeeds.
        ASSERT_TRUE(wait_for_state(services[i].get(), SERVICE_RUNNING)) << i;
        pids.push_back(pid_of("Many" + std::to_string(i)));
    }
    for (auto& service : services) {
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    }
    for (auto& service : services)
        EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
    // A service reports stopped while its process is still on its way out, hence the polling. An
    // id of 0 or below would address process groups in kill, so it is ruled out first.
    EXPECT_TRUE(ntsys::testing::wait_until(
        [&] {
            return std::all_of(pids.begin(), pids.end(),
                               [](pid_t pid) { return pid > 0 && process_gone(pid); });
        },
        std::chrono::seconds(5)));
}

TEST_F(ScmTest, AutomaticServicesStartAfterTheirDependencies) {
    // One shared log: the order of the main routines' lines is the order they ran in.
    std::string shared = "--log " + quoted(log_path("order"));
    // Base and Middle are demand-start: after the restart they can only run because Above needs
    // Middle and Middle needs Base.
    install("Base", shared, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START);
    // The dependency list ends with an empty string: the written null closes the name, and the
    // literal's own null closes the list.
    install("Middle", shared, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "Base\0");
    install("Above", shared, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, "Middle\0");
    install("Lonely", shared, SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED);
    m_manager.reset();
    // Automatic start happens when a daemon starts, so the services are installed first and the
    // daemon is then restarted on the same root.
    m_instance->stop();
    ASSERT_TRUE(m_instance->start());
    m_manager.reset(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle above = open("Above");
    ASSERT_TRUE(wait_for_state(above.get(), SERVICE_RUNNING));
    // The temporary handle lives until the end of the full statement, so it is still open during
    // the query.
    EXPECT_EQ(state_of(open("Base").get()), SERVICE_RUNNING);
    EXPECT_EQ(state_of(open("Middle").get()), SERVICE_RUNNING);
    EXPECT_EQ(state_of(open("Lonely").get()), SERVICE_STOPPED);
    std::vector<std::string> mains;
    for (const auto& line : log_lines("order")) {
        // Keeps only lines that begin with "main ", since each program also writes its
        // descriptors, process id and other notes to the shared log. The exact comparison below
        // also rules out a service started twice.
        if (line.rfind("main ", 0) == 0)
            mains.push_back(line);
    }
    EXPECT_EQ(mains, (std::vector<std::string>{"main Base", "main Middle", "main Above"}));
}

// At the daemon's stop every running service gets shutdown if it accepts it (else stop), dependents
// before what they depend on, each within WaitToKillServiceTimeout; only then does the daemon end.
TEST_F(ScmTest, StoppingTheDaemonShutsItsServicesDownInDependencyOrder) {
    set_control_dword("WaitToKillServiceTimeout", 1000);
    // Above takes a while to stop: had Base been told at the same time, it would have ended first.
    std::string order = "--log " + quoted(log_path("order"));
    install("Base", order);
    // The 400 ms stay within the grace time of 1000 ms, so Above still ends by itself and logs its
    // end.
    install("Above", order + " --slow-stop 400", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "Base\0");
    // Mask 1 is SERVICE_ACCEPT_STOP alone, without shutdown. Stubborn sleeps in its shutdown
    // handler for 60 seconds, far beyond the grace time.
    install("StopOnly", "--accept 1");
    install("Stubborn", "--hang-control 5");
    // Base is left out on purpose: starting Above has to bring it up, which the check after the
    // loop confirms.
    for (const char* name : {"Above", "StopOnly", "Stubborn"}) {
        ASSERT_TRUE(StartServiceA(open(name).get(), 0, nullptr)) << name << ": " << GetLastError();
        ASSERT_TRUE(wait_for_state(open(name).get(), SERVICE_RUNNING)) << name;
    }
    ASSERT_EQ(state_of(open("Base").get()), SERVICE_RUNNING);
    std::vector<pid_t> pids;
    for (const char* name : {"StopOnly", "Stubborn"})
        pids.push_back(pid_of(name));
    // Base and Above write to the shared log instead of one named after them, so their ids come
    // from its "pid " lines: "pid 4711" gives 4711 after the first four characters. With the two
    // above that makes four.
    for (const auto& line : log_lines("order")) {
        if (line.rfind("pid ", 0) == 0)
            pids.push_back(std::stoi(line.substr(4)));
    }
    ASSERT_EQ(pids.size(), 4u);
    m_manager.reset();
    m_instance->stop();
    // No waiting here: once the stop has returned, not even an unreaped process may be left.
    for (pid_t pid : pids)
        EXPECT_TRUE(process_gone(pid)) << pid << " still runs after the daemon ended";
    auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    auto lines = log_lines("order");
    auto above_ended = std::find(lines.begin(), lines.end(), "ended Above");
    auto base_ended = std::find(lines.begin(), lines.end(), "ended Base");
    // Both must be found before they are compared, as an end iterator says nothing about order.
    ASSERT_NE(above_ended, lines.end());
    ASSERT_NE(base_ended, lines.end());
    EXPECT_LT(above_ended, base_ended) << "the dependent first";
    // One line from Base and one from Above: the program leaves its name out for its first
    // service, so the two look the same and are counted together.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "control 5"), 2);
    EXPECT_TRUE(has(log_lines("StopOnly"), "control 1")) << "stop for one that does not take shutdown";
    EXPECT_FALSE(has(log_lines("StopOnly"), "control 5"));
    EXPECT_TRUE(has(log_lines("Stubborn"), "control 5"));
    // The main routine logs this only after its handler has set the stop flag, which the sleeping
    // handler never reached.
    EXPECT_FALSE(has(log_lines("Stubborn"), "stopped")) << "ended after the grace time";
}

TEST_F(ScmTest, ShareProcessServicesOfOneProgramRunInOneProcess) {
    // Both services get this same command line. The program's table then holds both names, so the
    // process launched for ShareA can run ShareB as well.
    std::string command = quoted(ntsys::testing::program_path("ntsys_test_service")) +
                          " --name ShareA --also ShareB --log " + quoted(log_path("shared"));
    std::vector<ScHandle> services;
    for (const char* name : {"ShareA", "ShareB"}) {
        services.emplace_back(CreateServiceA(m_manager.get(), name, nullptr, SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START,
                                             SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                             nullptr, nullptr));
        ASSERT_NE(services.back(), nullptr) << GetLastError();
        ASSERT_TRUE(StartServiceA(services.back().get(), 0, nullptr)) << name << ": " << GetLastError();
        ASSERT_TRUE(wait_for_state(services.back().get(), SERVICE_RUNNING)) << name;
    }
    std::vector<pid_t> pids;
    for (const auto& line : log_lines("shared")) {
        if (line.rfind("pid ", 0) == 0)
            pids.push_back(std::stoi(line.substr(4)));
    }
    // Each main routine logs the process id for itself, so one shared process still gives two
    // lines.
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(pids[0], pids[1]) << "both main routines run in one process";

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(services[0].get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(wait_for_state(services[0].get(), SERVICE_STOPPED));
    EXPECT_EQ(state_of(services[1].get()), SERVICE_RUNNING);
    EXPECT_FALSE(process_gone(pids[0])) << "the other service still runs in it";
    ASSERT_TRUE(ControlService(services[1].get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(ntsys::testing::wait_until([&] { return process_gone(pids[0]); }, std::chrono::seconds(5)))
        << "the dispatcher returns once every service of the process has stopped";
    // Read after the process is gone, so its last line is certain to be in the file.
    auto lines = log_lines("shared");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "dispatcher returned"), lines.end());
}

// A service never outlives its manager: it dies with the manager's spawning thread, its dispatcher
// ends it when the channel closes, and a manager started after a crash ends what is left.
TEST_F(ScmTest, ServicesDoNotOutliveAKilledDaemon) {
    // Hung's and Stuck's dispatchers sit in a handler and never see their channel close.
    ScHandle hung = install("Hung", "--hang-control 200");
    // Each service leaves a different way to end it. Hung blocks its dispatcher but keeps the
    // death signal; Unsignalled has cleared the signal but its dispatcher is free to see the
    // channel close; Stuck has neither and is left to the next daemon.
    ScHandle unsignalled = install("Unsignalled", "--no-death-signal");
    ScHandle stuck = install("Stuck", "--no-death-signal --hang-control 200");
    for (SC_HANDLE service : {hung.get(), unsignalled.get(), stuck.get()}) {
        ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(wait_for_state(service, SERVICE_RUNNING));
    }
    pid_t hung_pid = pid_of("Hung"), unsignalled_pid = pid_of("Unsignalled"), stuck_pid = pid_of("Stuck");
    std::vector<pid_t> clients;
    for (const char* name : {"Hung", "Stuck"}) {
        // The control blocks while the handler sleeps, so each one is sent from a process of its
        // own. Its result does not matter, as the daemon is killed during the call.
        clients.push_back(::fork());
        if (clients.back() == 0) {
            SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
            SERVICE_STATUS status{};
            ControlService(OpenServiceA(manager, name, SERVICE_USER_DEFINED_CONTROL), 200, &status);
            std::_Exit(0);
        }
        ASSERT_TRUE(ntsys::testing::wait_until(
            [&] {
                auto lines = log_lines(name);
                return std::find(lines.begin(), lines.end(), "control 200") != lines.end();
            },
            std::chrono::seconds(5)));
    }
    // An unrelated process whose id the ledger names with another start time is left alone.
    pid_t unrelated = ::fork();
    if (unrelated == 0) {
        ::pause();
        std::_Exit(0);
    }
    m_manager.reset();
    hung.reset();
    unsignalled.reset();
    stuck.reset();
    // SIGKILL gives the daemon no chance to stop its services or tidy its ledger, which the next
    // daemon finds as it was.
    m_instance->stop(SIGKILL);
    EXPECT_TRUE(ends_soon(hung_pid)) << "the death signal ended it";
    EXPECT_TRUE(ends_soon(unsignalled_pid)) << "the dispatcher ended it";
    // Gives a late signal or channel close time to act, so that Stuck still running means neither
    // reached it. Without this the check after the restart would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(process_ended(stuck_pid)) << "left behind, as a service that blocks both would be";
    // Appended in the ledger's form of process id and start time, while no daemon is running to
    // rewrite the file.
    std::ofstream(m_instance->root() + "/service-processes", std::ios::app) << unrelated << " 1\n";

    ASSERT_TRUE(m_instance->start());
    // Not polled: the leftover process must have ended by the time the start returns.
    EXPECT_TRUE(process_ended(stuck_pid)) << "ended before the new daemon answers";
    EXPECT_FALSE(process_ended(unrelated));
    m_manager.reset(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    EXPECT_EQ(state_of(open("Stuck").get()), SERVICE_STOPPED);
    ::kill(unrelated, SIGKILL);
    // A client that has already ended keeps its id until it is waited for, so these signals cannot
    // hit another process.
    for (pid_t child : clients)
        ::kill(child, SIGKILL);
    for (pid_t child : clients)
        ::waitpid(child, nullptr, 0);
    ::waitpid(unrelated, nullptr, 0);
}

// A service process holds its channel and standard streams only, whatever the daemon inherited, and
// creates files with the usual mask, not the daemon's own private one.
TEST_F(ScmTest, ServiceGetsOnlyItsChannelAndStandardStreamsAndTheUsualMask) {
    m_manager.reset();
    m_instance->stop();
    int inherited[2];
    ASSERT_EQ(::pipe(inherited), 0); // Without close-on-exec: the daemon inherits both ends.
    // The result is kept and checked only after both ends are closed, so a failed start does not
    // leave the pipe open in the test process.
    bool started = m_instance->start();
    ::close(inherited[0]);
    ::close(inherited[1]);
    ASSERT_TRUE(started);
    m_manager.reset(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle service = install("Bare");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    auto lines = log_lines("Bare");
    ASSERT_FALSE(lines.empty());
    // The program collects this before it opens its log, so the log file's own descriptor is not
    // listed. 0 to 2 are the standard streams and 3 is the channel; either pipe end leaking
    // through would add a number.
    EXPECT_EQ(lines.front(), "fds 0 1 2 3; umask 022");
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
}

// Each run gives back what the daemon took for it (the pidfd, the channel or the pipes, their
// watches and timers, which keep a run's process alive while they are held): services of both
// kinds started and stopped again and again leave the daemon's descriptors as they were.
TEST_F(PlainTest, ServicesStartedAndStoppedInALoopLeaveNoDescriptorBehind) {
    ScHandle dispatcher = install("Cycled");
    ScHandle plain = install_plain("CycledPlain", "sleep infinity");
    // An ASSERT in the lambda leaves only the lambda, so the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    auto cycle = [&](SC_HANDLE service) {
        ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(wait_for_state(service, SERVICE_RUNNING));
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
        ASSERT_TRUE(wait_for_state(service, SERVICE_STOPPED));
    };
    // Once each first, for what the first run opens for good (the logs' files, a spare cgroup).
    for (SC_HANDLE service : {dispatcher.get(), plain.get()})
        ASSERT_NO_FATAL_FAILURE(cycle(service));
    pid_t daemon = m_instance->daemon_pid();
    size_t before = run_descriptors(daemon);
    // Thirty rounds of both kinds make 60 runs, so a single descriptor kept per run would show as
    // 60 more.
    for (int round = 0; round < 30; ++round) {
        for (SC_HANDLE service : {dispatcher.get(), plain.get()})
            ASSERT_NO_FATAL_FAILURE(cycle(service)) << "round " << round;
    }
    size_t after = 0;
    // Polled, since the daemon may release a run's descriptors only after it shows the service as
    // stopped. Fewer than before is fine, because the first count may still include some from the
    // warm-up runs.
    EXPECT_TRUE(ntsys::testing::wait_until([&] { return (after = run_descriptors(daemon)) <= before; },
                                           std::chrono::seconds(5)))
        << after << " descriptors after 30 runs of each, " << before << " before";
}
