// Another computer's daemon, reached through the remote shell: one shell per computer and process,
// the far side's rights, and names that stay local or reach nothing.
#include "client/daemon_connection.h"
#include "testing/two_computers.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/sc_handle.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using ntsys::testing::TwoComputers;

namespace {

// The name with its two leading backslashes; the tests also use the bare name to show that both
// reach the same computer.
std::string remote_path() {
    return std::string("\\\\") + TwoComputers::remote_name;
}

// The sources of the Application log's entries, oldest first.
std::vector<std::string> application_sources(const char* server) {
    std::vector<std::string> sources;
    HANDLE log = OpenEventLogA(server, "Application");
    // A failed open becomes one text in the list, which equals none of the sources the tests look
    // for.
    if (!log)
        return {"(cannot open: " + std::to_string(GetLastError()) + ")"};
    std::vector<BYTE> buffer(65536);
    DWORD read = 0, needed = 0;
    // Each read continues after the last one and fills the buffer with whole records; the loop
    // ends when a read fails, as it does at the end of the log.
    while (ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed)) {
        for (DWORD offset = 0; offset < read;) {
            auto* record = reinterpret_cast<EVENTLOGRECORD*>(buffer.data() + offset);
            // The source name is a terminated string right behind the fixed part of the record, so
            // record + 1 points at it. Length covers the variable parts too and leads to the next
            // record.
            sources.emplace_back(reinterpret_cast<const char*>(record + 1));
            offset += record->Length;
        }
    }
    CloseEventLog(log);
    return sources;
}

// Writes one entry to the Application log of the named computer. ReportEventA takes an array of
// strings, so the address of the single text serves as an array of one.
bool report(const char* server, const char* source) {
    HANDLE handle = RegisterEventSourceA(server, source);
    if (!handle)
        return false;
    const char* text = "written from afar";
    BOOL reported = ReportEventA(handle, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, &text, nullptr);
    DeregisterEventSource(handle);
    return reported;
}

bool has(const std::vector<std::string>& sources, const std::string& source) {
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

bool process_exists(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the pid can be signalled. A shell that
    // ended but was not yet reaped would still count as existing.
    return ::kill(pid, 0) == 0;
}

} // namespace

TEST(RemoteConnection, EntriesGoToTheNamedComputersLog) {
    TwoComputers computers;
    for (const std::string& server : {remote_path(), std::string("farpc")}) {
        // The last two letters tell the rounds apart by case: the name with backslashes gives
        // "AfarPC", the bare one "Afarpc". The comparison is exact, so the second round cannot
        // pass on the first one's entry.
        std::string source = "Afar" + server.substr(server.size() - 2);
        ASSERT_TRUE(report(server.c_str(), source.c_str())) << server << ": " << GetLastError();
        EXPECT_TRUE(has(application_sources(remote_path().c_str()), source)) << server;
        EXPECT_FALSE(has(application_sources(nullptr), source)) << server;
    }
}

TEST(RemoteConnection, OneShellPerComputerForItsHandlesAndTheNext) {
    TwoComputers computers;
    SC_HANDLE first = OpenSCManagerA(remote_path().c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(first, nullptr) << GetLastError();
    // Another letter case and other access rights must still join the first connection: slot_key
    // lowers the host, and the rights are no part of the key.
    SC_HANDLE second = OpenSCManagerA("FaRpC", nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(second, nullptr) << GetLastError();
    HANDLE log = OpenEventLogA(remote_path().c_str(), "Application");
    ASSERT_NE(log, nullptr) << GetLastError();
    auto starts = computers.shell_starts();
    ASSERT_EQ(starts.size(), 1u);
    // A recorded start begins with the shell's pid, followed by its arguments; stoi stops at the
    // first character that is no digit.
    pid_t shell = std::stoi(starts[0]);
    EXPECT_NE(starts[0].find("-o BatchMode=yes"), std::string::npos) << starts[0];
    EXPECT_NE(starts[0].find("-o StrictHostKeyChecking=yes"), std::string::npos) << starts[0];
    // The first open used "FARPC", and its spelling is the one in the arguments, even though the
    // key is in lower case.
    EXPECT_NE(starts[0].find("-- FARPC "), std::string::npos) << starts[0];

    CloseServiceHandle(first);
    CloseServiceHandle(second);
    CloseEventLog(log);
    // The three handles are closed by now, so only the kept connection can hold the shell alive.
    EXPECT_TRUE(process_exists(shell)) << "the connection is kept a while for the next handle";

    SC_HANDLE again = OpenSCManagerA(remote_path().c_str(), nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(again, nullptr) << GetLastError();
    // A second start here would mean that the kept connection was not reused.
    EXPECT_EQ(computers.shell_starts().size(), 1u);
    CloseServiceHandle(again);
}

// How a computer is reached is read from this computer's registry once for a burst of opens, and
// again at once after this process changed a setting.
TEST(RemoteConnection, ABurstOfOpensReadsTheWayOnceAndAChangeMadeHereAtOnce) {
    TwoComputers computers;
    ntsys::ScHandle held(OpenSCManagerA(remote_path().c_str(), nullptr, SC_MANAGER_CONNECT));
    ASSERT_NE(held, nullptr) << GetLastError();
    // The reading is fresh for a moment, which a loaded machine may let pass between two opens: the
    // cheapest of three opens back to back shows it.
    std::uint64_t cheapest = ~std::uint64_t(0);
    for (int i = 0; i < 3; ++i) {
        std::uint64_t before = ntsys::client::round_trips();
        ntsys::ScHandle again(OpenSCManagerA(remote_path().c_str(), nullptr, SC_MANAGER_CONNECT));
        ASSERT_NE(again, nullptr) << GetLastError();
        cheapest = std::min(cheapest, ntsys::client::round_trips() - before);
    }
    EXPECT_EQ(cheapest, 1u) << "only the far open, on the connection in use";

    ASSERT_TRUE(TwoComputers::set_setting("ConnectTimeout", 7u));
    ntsys::ScHandle changed(OpenSCManagerA(remote_path().c_str(), nullptr, SC_MANAGER_CONNECT));
    ASSERT_NE(changed, nullptr) << GetLastError();
    auto starts = computers.shell_starts();
    ASSERT_EQ(starts.size(), 2u) << "the new setting makes another way of reaching it";
    EXPECT_NE(starts[1].find("ConnectTimeout=7"), std::string::npos) << starts[1];
}

TEST(RemoteConnection, ConcurrentOpensShareOneShell) {
    TwoComputers computers;
    std::atomic<int> failures = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&failures] {
            for (int i = 0; i < 25; ++i) {
                SC_HANDLE manager = OpenSCManagerA(remote_path().c_str(), nullptr, SC_MANAGER_CONNECT);
                HANDLE log = OpenEventLogA(remote_path().c_str(), "Application");
                DWORD count = 0;
                if (!manager || !log || !GetNumberOfEventLogRecords(log, &count))
                    ++failures;
                CloseEventLog(log);
                CloseServiceHandle(manager);
            }
        });
    for (std::jthread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(computers.shell_starts().size(), 1u);
}

TEST(RemoteConnection, LocalNameInAnyCaseStaysLocal) {
    TwoComputers computers;
    // The empty name and bare backslashes mean this computer as well. Opening alone would not
    // prove that, so the test also checks that no shell was started.
    for (const char* server : {"\\\\HOMEPC", "\\\\homepc", "HomePC", "", "\\\\"}) {
        SC_HANDLE manager = OpenSCManagerA(server, nullptr, SC_MANAGER_CONNECT);
        EXPECT_NE(manager, nullptr) << server;
        CloseServiceHandle(manager);
    }
    EXPECT_TRUE(computers.shell_starts().empty());
}

TEST(RemoteConnection, FarSideRightsAreThoseOfTheShellsUser) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TwoComputers computers;
    SC_HANDLE manager = OpenSCManagerA(remote_path().c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    // Created with full rights first, so that the other user has a real service to be refused on.
    // It starts only on demand, so its state stays SERVICE_STOPPED for the last step.
    SC_HANDLE service = CreateServiceA(manager, "FarService", "Far Service", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // Each step returns its own number, so a failing check at the end tells which step went wrong.
    // The other user does not share root's connection, because slot_key holds the real and
    // effective user ids.
    int failed_step = ntsys::testing::run_unprivileged([] {
        std::string server = remote_path();
        // A refusal for another reason fails the step too: only ERROR_ACCESS_DENIED shows that the
        // far side judged the rights.
        if (OpenSCManagerA(server.c_str(), nullptr, SC_MANAGER_ALL_ACCESS) ||
            GetLastError() != ERROR_ACCESS_DENIED)
            return 1;
        SC_HANDLE manager = OpenSCManagerA(server.c_str(), nullptr, SC_MANAGER_CONNECT);
        if (!manager)
            return 2;
        // The same service refuses to be started but lets its status be read, so the rights are
        // judged per request and not for the whole connection.
        if (OpenServiceA(manager, "FarService", SERVICE_START) || GetLastError() != ERROR_ACCESS_DENIED)
            return 3;
        SC_HANDLE service = OpenServiceA(manager, "FarService", SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        if (!service || !QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_STOPPED)
            return 4;
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return 0;
    });
    EXPECT_EQ(failed_step, 0);
}
