// Ordinary programs from Debian as services: readiness, stop, exit codes, output, every process of
// a run, recovery and the account, each with the real program.
#include "scm/tests/plain_fixture.h"
#include "testing/event_entries.h"
#include "testing/own_user_daemon.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace scm_test;
using ntsys::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// A loopback port nobody listens on now.
int free_port() {
    // The port stays zero in the address, so bind makes the kernel choose a free one and
    // getsockname reads the choice back. The socket is closed without ever listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The first line of the answer to a GET, or empty when nothing answers on the port.
std::string http_get(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server that accepts the connection but stays silent ends the read after five seconds, and
    // the answer is then empty, as it is for a refused connection.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        std::string request = "GET / HTTP/1.0\r\n\r\n";
        (void)!::write(fd, request.data(), request.size());
        char buffer[256];
        // One read is enough, since callers look only at the status line. A failed read gives -1,
        // which must not reach assign as a size.
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        answer.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    }
    ::close(fd);
    // "HTTP/1.0 200 OK\r\n..." is cut to "HTTP/1.0 200 OK". Without a carriage return, find gives
    // npos and the whole answer is kept.
    return answer.substr(0, answer.find('\r'));
}

SERVICE_STATUS status_of(SC_HANDLE service) {
    // Zeroed first, because 0 is none of the service states: a query that fails and fills nothing
    // in cannot pass for SERVICE_STOPPED, which is 1.
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    return status;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Trailing newlines go, so three runs of "echo run" read as "run\nrun\nrun". A file that does
    // not exist reads as empty, which lets callers poll for it.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string status_text(SC_HANDLE service) {
    char text[256] = {};
    DWORD needed = 0;
    // The question mark keeps a failed query apart from a service whose status text is empty,
    // which some tests expect.
    return NtsysQueryServiceStatusTextA(service, text, sizeof(text), &needed) ? text : "?";
}

// A datagram to an abstract socket named "@name", as a process outside the service would send it.
void send_notice(const std::string& address, const std::string& text) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    // An abstract name begins with a null byte where the text form has "@". That byte is already
    // zero here, so copying starts after it. The name ends by the length passed to sendto and not
    // by a null: "@ab" is sent with the offset of sun_path plus 3.
    std::memcpy(target.sun_path + 1, address.data() + 1, address.size() - 1);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&target),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size()));
    ::close(fd);
}

std::string environment_value(pid_t pid, const std::string& name) {
    // Entries in environ are separated by nulls. The "=" is part of the comparison, so a longer
    // variable name with the same beginning does not match. An absent variable and an empty one
    // both give an empty string.
    std::string text = ntsys::testing::read_text_file("/proc/" + std::to_string(pid) + "/environ");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\0', at);
        std::string entry = text.substr(at, end - at);
        if (entry.rfind(name + "=", 0) == 0)
            return entry.substr(name.size() + 1);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return {};
}

} // namespace

TEST_F(PlainTest, WebServerAnswersWhileRunningAndItsPortClosesWithTheStop) {
    int port = free_port();
    // The server gets the scratch folder as its working folder, so the GET for "/" is answered
    // with a listing of that folder.
    ScHandle service = install_plain("Web", "python3 -m http.server --bind 127.0.0.1 " + std::to_string(port),
                                     NTSYS_PROGRAM_SIMPLE, m_scratch.path());
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << "error " << GetLastError();
    EXPECT_EQ(status_of(service.get()).dwCurrentState, SERVICE_RUNNING) << "running once exec succeeded";
    std::string answer;
    // A simple service counts as running once its program has been executed, which is before
    // Python has opened its port, so the first requests may find nobody and are repeated.
    EXPECT_TRUE(wait_until([&] { return !(answer = http_get(port)).empty(); }, 10s));
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.0 200") << answer;
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << "error " << GetLastError();
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
    status = status_of(service.get());
    EXPECT_EQ(status.dwWin32ExitCode, 0u) << "after a stop, any end is a clean one";
    EXPECT_EQ(http_get(port), "") << "port closed after the stop";
    // Pause, continue and the program's own codes mean nothing to it.
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    // Codes from 128 to 255 are the ones a service may define for itself, and a plain program has
    // no handler that could take 200.
    EXPECT_FALSE(ControlService(service.get(), 200, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
}

TEST_F(PlainTest, NotifyServiceRunsOnlyOnceItsScriptSaysReady) {
    std::string mark = scratch("before-ready");
    // The order in the script is what is tested: a status without READY=1 comes first, and the
    // mark is made just before the ready notice. If the first notice had ended the start, the mark
    // would still be missing when StartServiceA returns, because the shell sleeps 0.3 seconds in
    // between.
    std::string script = "sh -c \"systemd-notify --status='warming up'; sleep 0.3; touch " + mark +
                         "; systemd-notify --ready --status=serving; exec sleep infinity\"";
    ScHandle service = install_plain("Notified", script, NTSYS_PROGRAM_NOTIFY);
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << "error " << GetLastError();
    EXPECT_EQ(::access(mark.c_str(), F_OK), 0) << "the start returned only after READY=1";
    EXPECT_EQ(status_of(service.get()).dwCurrentState, SERVICE_RUNNING);
    EXPECT_TRUE(wait_until([&] { return status_text(service.get()) == "serving"; }, 5s))
        << status_text(service.get());
    // The final exec made the sleep the main process in the shell's place, so the stop meets a
    // single process.
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
    EXPECT_EQ(status_text(service.get()), "") << "the text goes with the run";
}

TEST_F(PlainTest, NotifySocketTakesNoWordFromOutsideTheService) {
    // A plain sleep sends no notice at all, so the start stays pending until its time runs out.
    // Any sign of readiness could come only from the forged message below.
    ScHandle service = install_plain("Waiting", own_sleep(6), NTSYS_PROGRAM_NOTIFY);
    set_pipe_timeout(1500);
    // On a connection of its own: this process's calls would wait behind the start on the shared one.
    OwnConnection own(m_instance->root());
    std::jthread start([&] { own.start(own.open("Waiting")); });
    pid_t pid = 0;
    bool found = wait_until(
        [&] {
            // A match on the command line means the sleep itself has been executed, so its environ
            // is the one the service was given. Before that the search finds nothing and pid stays
            // 0, which the lambda does not look up.
            auto pids = processes_with(own_sleep(6));
            pid = pids.empty() ? 0 : pids.front();
            return pid > 0 && !environment_value(pid, "NOTIFY_SOCKET").empty();
        },
        5s);
    std::string address = found ? environment_value(pid, "NOTIFY_SOCKET") : "";
    // FAIL leaves the test here. The jthread joins when it is destroyed, and it is destroyed
    // before the connection it uses, because it was declared after it.
    if (address.empty() || address[0] != '@')
        FAIL() << "the program never ran with an abstract NOTIFY_SOCKET: " << address;
    // The test is root but not one of the service's processes.
    send_notice(address, "READY=1\nSTATUS=forged\nMAINPID=1\n");
    // Gives the daemon time to receive the datagram, as the checks below would mean little if it
    // had not been read yet.
    std::this_thread::sleep_for(200ms);
    // Pending still, or timed out already on a loaded machine: never running.
    EXPECT_NE(status_of(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(status_text(service.get()), "");
    // The start has returned once the thread is joined, so from here on the state is the final one
    // and can be compared exactly.
    start.join();
    EXPECT_EQ(status_of(service.get()).dwCurrentState, SERVICE_STOPPED) << "never ready: the start timed out";
    EXPECT_EQ(status_of(service.get()).dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 5s));
}

// One way for a program to end and the two codes it should leave in the service's status. The
// specific code carries the program's own exit code and goes with ERROR_SERVICE_SPECIFIC_ERROR; in
// the other cases it is 0.
struct EndCase {
    const char* command_line;
    DWORD exit_code;
    DWORD specific;
};

class PlainEnds : public PlainTest, public ::testing::WithParamInterface<EndCase> {};

// Nobody asks these services to stop, so the end of the program alone decides the codes: "exit 3"
// gives ERROR_SERVICE_SPECIFIC_ERROR with 3, and "exit 0" gives 0 with 0. In the third case $$ is
// the shell's own id, so it dies by a signal, has no exit code to report and shows
// ERROR_PROCESS_ABORTED.
TEST_P(PlainEnds, EndShowsAsItsExitCode) {
    ScHandle service = install_plain("Ending", GetParam().command_line);
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << "error " << GetLastError();
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
    SERVICE_STATUS status = status_of(service.get());
    EXPECT_EQ(status.dwWin32ExitCode, GetParam().exit_code);
    EXPECT_EQ(status.dwServiceSpecificExitCode, GetParam().specific);
}

INSTANTIATE_TEST_SUITE_P(Programs, PlainEnds,
                         ::testing::Values(EndCase{"sh -c \"exit 3\"", ERROR_SERVICE_SPECIFIC_ERROR, 3},
                                           EndCase{"sh -c \"exit 0\"", 0, 0},
                                           EndCase{"sh -c \"kill -KILL $$\"", ERROR_PROCESS_ABORTED, 0}));

TEST_F(PlainTest, ProgramThatCannotBeRunFailsTheStartWithTheExecsError) {
    // Installing succeeds, since the command line is not tried before the start. A simple start
    // waits for the exec, and so it can return that call's error itself.
    ScHandle missing = install_plain("Missing", "/bin/no-such-program-here");
    EXPECT_FALSE(StartServiceA(missing.get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(status_of(missing.get()).dwCurrentState, SERVICE_STOPPED);
    // Here the program exists and the folder does not, and the different error code tells the two
    // apart.
    ScHandle folder =
        install_plain("NoFolder", "sleep infinity", NTSYS_PROGRAM_SIMPLE, "/nonexistent/folder");
    EXPECT_FALSE(StartServiceA(folder.get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PlainTest, ProgramThatIgnoresTermIsKilledAfterTheGraceWithEverythingItStarted) {
    // A grace of 300 ms keeps the test short. The empty trap makes the shell ignore SIGTERM, and
    // an ignored signal stays ignored through fork and exec, so both sleeps inherit that.
    set_control_dword("WaitToKillServiceTimeout", 300);
    // The shell and its background sleep in a session of its own both ignore SIGTERM.
    ScHandle service = install_plain("Stubborn", "sh -c \"trap '' TERM; setsid " + own_sleep(1) + " & " +
                                                     own_sleep(2) + "\"");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    // Both sleeps must be running before the stop is sent. By then the trap is certainly set; an
    // earlier SIGTERM would simply end the shell.
    ASSERT_TRUE(wait_until(
        [] { return processes_with(own_sleep(1)).size() == 1 && processes_with(own_sleep(2)).size() == 1; },
        5s));
    SERVICE_STATUS status{};
    // Taken before the control is sent, so the measured time covers the whole grace. The check
    // allows 250 ms against the 300 set, to leave room for coarse timers.
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 250ms)
        << "SIGTERM was ignored: only the kill ended it";
    // The kill was part of a requested stop, so it does not count as a failure, unlike the shell
    // in PlainEnds that kills itself and shows ERROR_PROCESS_ABORTED.
    EXPECT_EQ(status_of(service.get()).dwWin32ExitCode, 0u);
    EXPECT_TRUE(wait_until(
        [] { return processes_with(own_sleep(1)).empty() && processes_with(own_sleep(2)).empty(); }, 5s))
        << "what it started in another session ends too";
}

TEST_F(PlainTest, ProcessesLeftWhenTheMainOneEndsAreEndedAndSaidSo) {
    if (!cgroups_available())
        GTEST_SKIP() << "without a cgroup, a process orphaned away from the main one is not followed";
    // The shell exits at once while its sleep goes on in another session, as a program does that
    // turns itself into a daemon. The service stops with the shell, and the sleep has to be ended
    // by other means than the shell's session.
    ScHandle service = install_plain("Daemonish", "sh -c \"setsid " + own_sleep(3) + " & exit 0\"");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
    EXPECT_TRUE(wait_until([] { return processes_with(own_sleep(3)).empty(); }, 5s));
    EXPECT_TRUE(wait_until(
        [&] {
            // Event id 4 marks the entry about processes left behind; ids 1 and 2 carry the
            // program's own output and 3 the dropped lines.
            for (const auto& [id, text] : lines_of("Daemonish"))
                if (id == 4)
                    return true;
            return false;
        },
        5s))
        << "one entry tells that a program put itself in the background";
}

TEST_F(PlainTest, OutputLinesBecomeEntriesOfTheServicesSource) {
    // Standard output is logged with event id 1 and standard error with 2. The text from printf
    // has no newline and must still become an entry when the stream ends.
    ScHandle service =
        install_plain("Talker", "sh -c \"echo hello; echo oops >&2; printf 'no newline'; exit 0\"");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
    std::vector<std::pair<DWORD, std::string>> lines;
    // The lambda keeps what it read last in lines. Waiting for three or more lets a surplus entry
    // through to the exact comparison below, where it fails the test.
    EXPECT_TRUE(wait_until([&] { return (lines = lines_of("Talker")).size() >= 3; }, 5s));
    std::vector<std::pair<DWORD, std::string>> expected = {{1, "hello"}, {2, "oops"}, {1, "no newline"}};
    // Sorted because the test does not depend on the order in which lines of the two streams reach
    // the log.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    auto shown =
        ntsys::testing::run_program(ntsys::testing::program_path("eventvwr"), {"list", "--source", "Talker"});
    EXPECT_NE(shown.output.find("hello"), std::string::npos)
        << "the viewer shows the line through the message file: " << shown.output;
}

TEST_F(PlainTest, AFloodIsCutToTheRateWithOneEntrySayingHowManyLinesWereDropped) {
    // A second, silent service, whose status is asked for during the flood to see that the daemon
    // still answers in good time.
    ScHandle quiet = install_plain("Quiet", "sleep infinity");
    ASSERT_TRUE(StartServiceA(quiet.get(), 0, nullptr));
    // "yes" writes "y" lines without end, and the last argument limits the entries to 50 a second.
    ScHandle flood = install_plain("Flood", "yes", NTSYS_PROGRAM_SIMPLE, "", {}, 50);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartServiceA(flood.get(), 0, nullptr));
    std::this_thread::sleep_for(1500ms);
    // Other clients are served meanwhile.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(status_of(quiet.get()).dwCurrentState, SERVICE_RUNNING);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(flood.get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(wait_for_state(flood.get(), SERVICE_STOPPED, 5000));
    // Each second it ran, or began to, passes the rate and one notice; a loaded machine may stretch the run.
    auto seconds = static_cast<size_t>(
        std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    // The flood's last entries were queued before it stopped; one writer takes every service's
    // entries in turn, so they are in the log once a line written after them is.
    ScHandle marker = install_plain("Marker", "echo marker");
    ASSERT_TRUE(StartServiceA(marker.get(), 0, nullptr));
    EXPECT_TRUE(wait_until([&] { return !lines_of("Marker").empty(); }, 10s));
    std::vector<std::pair<DWORD, std::string>> lines = lines_of("Flood");
    // Notices about dropped lines have event id 3 and are counted apart, as they come on top of
    // the rate.
    size_t notices =
        std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.first == 3; });
    EXPECT_GE(notices, 1u);
    size_t kept = lines.size() - notices;
    EXPECT_GE(kept, 50u);
    EXPECT_LE(kept, 50u * (seconds + 1))
        << "at most the rate in each of the " << seconds << " seconds it ran";
    EXPECT_LE(notices, seconds + 1);
    // The last entry must be a notice and not a line of the flood, so lines dropped just before
    // the stop are accounted for as well. Calling back() needs a line to be there, and the counts
    // above expect many.
    EXPECT_NE(lines.back().second, "y");
}

TEST_F(PlainTest, FailedServiceIsRestartedByItsFailureActions) {
    std::string runs = scratch("runs");
    // Each run appends one line and fails, so the file counts the runs, across restarts too.
    ScHandle service = install_plain("Phoenix", "sh -c \"echo run >> " + runs + "; exit 1\"");
    // The first failure uses the first action, and so on. Two restarts after 100 ms each make
    // three runs in all with the one started by hand.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 100}, {SC_ACTION_RESTART, 100}, {SC_ACTION_NONE, 0}};
    SERVICE_FAILURE_ACTIONSA failure{3600, nullptr, nullptr, 3, actions};
    ASSERT_TRUE(ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    // The first two failures restart it, the third takes no action, and it stays stopped.
    EXPECT_TRUE(wait_until([&] { return read_file(runs) == "run\nrun\nrun"; }, 5s)) << read_file(runs);
    // Four times the restart delay, so a fourth run would have shown itself in the file by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(read_file(runs), "run\nrun\nrun");
    EXPECT_EQ(status_of(service.get()).dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    size_t restarts = 0;
    for (const auto& entry : read_event_log("System"))
        restarts += entry.event_id == 7031 && !entry.strings.empty() && entry.strings[0] == "Phoenix";
    EXPECT_EQ(restarts, 2u);
    std::vector<BYTE> buffer(1024);
    DWORD needed = 0;
    ASSERT_TRUE(
        QueryServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), 1024, &needed));
    // The structure lies at the start of the buffer, and the list it points to is stored behind
    // it, so stored is good only as long as buffer is. The count is asserted before an element is
    // read.
    auto* stored = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer.data());
    EXPECT_EQ(stored->dwResetPeriod, 3600u);
    ASSERT_EQ(stored->cActions, 3u);
    EXPECT_EQ(stored->lpsaActions[1].Type, SC_ACTION_RESTART);
    EXPECT_EQ(stored->lpsaActions[1].Delay, 100u);
    // Restarting the computer is refused when it is configured, not when the service fails, so
    // such an action never gets stored by this call.
    SC_ACTION reboot = {SC_ACTION_REBOOT, 0};
    SERVICE_FAILURE_ACTIONSA unsafe{0, nullptr, nullptr, 1, &reboot};
    EXPECT_FALSE(ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &unsafe));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(PlainTest, RunsAsItsAccountInItsFolderWithItsEnvironment) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a daemon run by root runs services as another account";
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string out = scratch("who");
    // The script writes to "who" without a path, so the file turns up in the scratch folder only
    // if the working folder was applied. GREETING contains a space to show that an entry is passed
    // on whole.
    ScHandle service = install_plain(
        "Account",
        "sh -c \"id -u > who; id -g >> who; pwd >> who; echo $GREETING >> who; exec sleep infinity\"",
        NTSYS_PROGRAM_SIMPLE, m_scratch.path(), {"GREETING=hi there"});
    // Only the account is changed: SERVICE_NO_CHANGE and the null pointers leave the other
    // settings as they are. No password is given for it.
    ASSERT_TRUE(ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, "nobody", nullptr, nullptr));
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << "error " << GetLastError();
    EXPECT_TRUE(wait_until(
        [&] {
            std::string text = read_file(out);
            // Four lines hold three newlines here, because read_file removes the last one. With
            // the fourth line still missing the count is 2.
            return std::count(text.begin(), text.end(), '\n') == 3;
        },
        5s));
    EXPECT_EQ(read_file(out), std::to_string(nobody->pw_uid) + "\n" + std::to_string(nobody->pw_gid) + "\n" +
                                  m_scratch.path() + "\nhi there");
    SERVICE_STATUS status{};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
    // An account that does not exist is accepted in the configuration, and the mistake comes out
    // at the next start as a logon failure.
    ASSERT_TRUE(ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, "no-such-user-here", nullptr,
                                     nullptr));
    EXPECT_FALSE(StartServiceA(service.get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_LOGON_FAILED));
}

TEST_F(PlainTest, OrdinaryUsersCanNeitherMakeNorChangeOrdinaryProgramServices) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as nobody";
    install_plain("Guarded", "sleep infinity");
    // The code run as another user reports by number: 0 when all went as expected, otherwise the
    // step that failed, which the test outside then compares.
    int failed_step = ntsys::testing::run_unprivileged([] {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!manager)
            return 1;
        // The call has to fail, and with exactly this error. Another one, such as for a service
        // that is not there, would say nothing about the rights.
        if (OpenServiceA(manager, "Guarded", SERVICE_CHANGE_CONFIG) || GetLastError() != ERROR_ACCESS_DENIED)
            return 2;
        SC_HANDLE service = OpenServiceA(manager, "Guarded", SERVICE_QUERY_CONFIG);
        if (!service)
            return 3;
        // Its own handle, with the right it lacks asked for anyway, through the call itself.
        NTSYS_SERVICE_PROGRAMA program{NTSYS_PROGRAM_SIMPLE, nullptr, nullptr, 0, 0, 0};
        // The handle was opened for reading only, so this checks that the right is tested again at
        // the call and not just when a handle is opened.
        if (ChangeServiceConfig2A(service, NTSYS_SERVICE_CONFIG_PROGRAM, &program) ||
            GetLastError() != ERROR_ACCESS_DENIED)
            return 4;
        std::vector<BYTE> buffer(512);
        DWORD needed = 0;
        // Reading stays allowed for ordinary users. The buffer must have room for the structure
        // and also for the strings it points to.
        if (!QueryServiceConfig2A(service, NTSYS_SERVICE_CONFIG_PROGRAM, buffer.data(), 512, &needed) ||
            reinterpret_cast<NTSYS_SERVICE_PROGRAMA*>(buffer.data())->dwKind != NTSYS_PROGRAM_SIMPLE)
            return 5;
        return 0;
    });
    EXPECT_EQ(failed_step, 0);
}

TEST_F(PlainTest, ARestartedDaemonEndsWhatAKilledOneLeftRunning) {
    if (!cgroups_available())
        GTEST_SKIP() << "without a cgroup, a killed daemon's successor knows only the main processes";
    // After the exec the main process is sleep 5, while sleep 4 sits in a session of its own. They
    // are told apart because the death of the daemon ends one and leaves the other.
    ScHandle service =
        install_plain("Orphans", "sh -c \"setsid " + own_sleep(4) + " & exec " + own_sleep(5) + "\"");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_until([] { return processes_with(own_sleep(4)).size() == 1; }, 5s));
    // Both handles are given up while the daemon they came from is still running.
    service.reset();
    m_manager.reset();
    m_instance->stop(SIGKILL);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(wait_until([] { return processes_with(own_sleep(5)).empty(); }, 5s))
        << "the main process dies with the daemon, also where no successor comes";
    // This has to hold before the new daemon starts. Otherwise the disappearance checked at the
    // end could not be put down to the successor.
    EXPECT_EQ(processes_with(own_sleep(4)).size(), 1u) << "the session's sleep outlives the killed daemon";
    ASSERT_TRUE(m_instance->start());
    EXPECT_TRUE(wait_until(
        [] { return processes_with(own_sleep(4)).empty() && processes_with(own_sleep(5)).empty(); }, 5s));
}

TEST_F(PlainTest, WaitingForAStateNeedsNoPolling) {
    ScHandle service = install_plain("Awaited", "sleep infinity");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    SERVICE_STATUS status{};
    // The wait fails when its time is up, yet it still fills in the status, so a caller can see
    // where the service stands.
    EXPECT_FALSE(NtsysWaitServiceStatus(service.get(), SERVICE_STOPPED, 200, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING) << "the status it was in at the end of the wait";
    // The stop is sent on a second connection, because the wait below keeps the shared one busy
    // until it returns.
    OwnConnection own(m_instance->root());
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        own.control(own.open("Awaited"), SERVICE_CONTROL_STOP);
    });
    // The clock starts after the thread does, so part of its 300 ms may be gone already; hence the
    // lower limit of 250 ms. The upper limit of 4 seconds lies under the timeout of 5, so the wait
    // must have ended through the change of state.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(NtsysWaitServiceStatus(service.get(), SERVICE_STOPPED, 5000, &status)) << GetLastError();
    auto waited = std::chrono::steady_clock::now() - asked;
    stopper.join();
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 4s);
    // Waiting for running ends as soon as the service has stopped instead.
    EXPECT_TRUE(NtsysWaitServiceStatus(service.get(), SERVICE_RUNNING, 1000, &status));
    // The call succeeds although the state is not the one asked for, so a caller has to look at
    // the status and not at the result alone.
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
}

TEST_F(PlainTest, DispatcherProcessThatOutlivesItsStoppedServicesIsEnded) {
    set_control_dword("WaitToKillServiceTimeout", 300);
    // Unlike the others, this is the test service program, which connects to the daemon itself.
    // With --linger its process stays after the service has reported that it stopped.
    ScHandle service = install("Lingerer", "--linger");
    // The second round shows that the service can be started again after its old process was ended
    // by force.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << "error " << GetLastError();
        ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
        // Read while the service is running, as the id is needed after the stop to see whether
        // that process has gone.
        pid_t pid = pid_of("Lingerer");
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
        ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
        EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 5s)) << "round " << round;
        std::remove(log_path("Lingerer").c_str());
    }
    // Searches by the command line as well, which would find a process whose id the loop did not
    // note.
    EXPECT_TRUE(processes_with(ntsys::testing::program_path("ntsys_test_service") +
                               " --name Lingerer --log " + log_path("Lingerer"))
                    .empty());
}

TEST_F(PlainTest, MainPidNamedOnTheNotifySocketIsTheProcessWhoseEndEndsTheService) {
    std::string main = own_sleep(7);
    // The shell puts the sleep in the background, names it through $! as the main process and then
    // exits. From then on the service depends on a process that the daemon did not start itself.
    ScHandle service =
        install_plain("Handover", "sh -c \"" + main + " & systemd-notify --ready MAINPID=$!; exit 0\"",
                      NTSYS_PROGRAM_NOTIFY);
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << "error " << GetLastError();
    std::vector<pid_t> pids;
    ASSERT_TRUE(wait_until([&] { return (pids = processes_with(main)).size() == 1; }, 5s));
    // Time for the shell to end and for the daemon to notice, since a service still tied to the
    // shell would stop only then.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(status_of(service.get()).dwCurrentState, SERVICE_RUNNING)
        << "the shell's end is not the service's";
    ::kill(pids.front(), SIGTERM);
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 5000));
    // The signal came from the test and not from a requested stop, so it counts as an abort.
    EXPECT_EQ(status_of(service.get()).dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED))
        << "the named process's own end, taken from it as the daemon adopted it";
}

TEST_F(PlainTest, TheDaemonsStopEndsEveryProcessOfARun) {
    // The same pair as with a killed daemon: sleep 9 takes the shell's place as the main process
    // and sleep 8 runs in another session. This time the daemon is asked to stop and has the
    // chance to end both.
    ScHandle service =
        install_plain("Family", "sh -c \"setsid " + own_sleep(8) + " & exec " + own_sleep(9) + "\"");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_until([] { return processes_with(own_sleep(8)).size() == 1; }, 5s));
    service.reset();
    m_manager.reset();
    EXPECT_NE(m_instance->stop_within(10s), -1) << "the daemon stopped in time";
    // Looked up once, without waiting: when the daemon has ended, the processes must be gone
    // already.
    EXPECT_TRUE(processes_with(own_sleep(8)).empty()) << "what the program started in a session of its own";
    EXPECT_TRUE(processes_with(own_sleep(9)).empty());
}

// A daemon run by a user of its own, who may not write any cgroup: runs are followed without one.
TEST(PlainAccount, ADaemonNotRunByRootRunsOrdinaryProgramsOnlyAsItself) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the daemon as a user of its own";
    using ntsys::testing::OwnUserDaemon;
    // Declared before the daemon and so destroyed after it, which keeps the folder in place for as
    // long as the daemon uses it.
    ntsys::testing::OwnUserRoot owned_root;
    const std::string& root = owned_root.path();
    ASSERT_FALSE(root.empty());
    OwnUserDaemon daemon(RLIM_INFINITY, root);
    ASSERT_TRUE(daemon.serving());
    // As with run_unprivileged, the result is the number of the step that failed, or 0.
    int failed_step = OwnUserDaemon::run_as_user([&] {
        ::setenv("NTSYS_ROOT", root.c_str(), 1);
        ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        auto plain = [&](const char* name, const char* account) {
            ScHandle service(CreateServiceA(manager.get(), name, nullptr, SERVICE_ALL_ACCESS,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                            SERVICE_ERROR_NORMAL, "sleep 60", nullptr, nullptr, nullptr,
                                            account, nullptr));
            // Two nulls make an empty environment block, the same that install_plain builds from
            // an empty list.
            char no_environment[2] = {0, 0};
            NTSYS_SERVICE_PROGRAMA program{NTSYS_PROGRAM_SIMPLE, nullptr, no_environment, 0, 0, 0};
            // A service whose program settings were refused is handed back as an empty handle, so
            // callers need to check just one thing for both calls.
            if (service && !ChangeServiceConfig2A(service.get(), NTSYS_SERVICE_CONFIG_PROGRAM, &program))
                service.reset();
            return service;
        };
        // Creating a service for root is allowed even here; the refusal comes at the start,
        // because this daemon cannot take on another account.
        ScHandle as_root = plain("AsRoot", "root");
        if (!as_root)
            return 1;
        if (StartServiceA(as_root.get(), 0, nullptr) || GetLastError() != ERROR_SERVICE_LOGON_FAILED)
            return 2;
        // Without an account the program runs as the daemon's own user, for which no change of
        // user is needed.
        ScHandle as_itself = plain("AsItself", nullptr);
        if (!as_itself || !StartServiceA(as_itself.get(), 0, nullptr))
            return 3;
        // The stop must work without a cgroup too, and it has to show the same clean exit code 0
        // as under a daemon run by root.
        SERVICE_STATUS status{};
        if (!ControlService(as_itself.get(), SERVICE_CONTROL_STOP, &status) ||
            !NtsysWaitServiceStatus(as_itself.get(), SERVICE_STOPPED, 5000, &status) ||
            status.dwWin32ExitCode != 0)
            return 4;
        return 0;
    });
    EXPECT_EQ(failed_step, 0);
    EXPECT_EQ(daemon.stop(), 0);
}
