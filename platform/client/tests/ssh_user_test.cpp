// An ordinary user of the far computer, logged in through its real sshd: there that user's rights
// decide, so queries and Application entries work while control, the Security log and registry
// changes give 5, and the tools say so in the system's words.
#include "client/tests/far_computer_fixture.h"
#include "eventlog/record/event_record.h"
#include "testing/system_text.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <pwd.h>

#include <memory>
#include <vector>

using ntsys::testing::program_path;
using ntsys::testing::run_program;
using ntsys::testing::system_text;
using ntsys::testing::TwoComputers;

namespace {

const std::string far = std::string("\\\\") + TwoComputers::remote_name;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// FARPC's administrator makes a service there; after that this computer logs in as `nobody`.
class RemoteSshUser : public FarComputerOverSsh {
  protected:
    // Works under two logins in turn: the service is made while FARPC is still reached as its
    // administrator, and the mapping to `nobody` comes last. Mapped earlier, the open with
    // SC_MANAGER_ALL_ACCESS would be refused, as the first test below shows.
    void SetUp() override {
        FarComputerOverSsh::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so without
        // this check the lines below would still run with no far computer.
        if (not_set_up())
            return;
        SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr) << GetLastError();
        // Made for demand start and not started here, so the tests can count on finding it in
        // SERVICE_STOPPED.
        SC_HANDLE service =
            CreateServiceA(manager, "FarService", "Far Service", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true",
                           nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        CloseServiceHandle(service);
        // Mapped to another user, the next handle gets a connection of its own: nobody's.
        CloseServiceHandle(manager);
        ASSERT_TRUE(TwoComputers::map_value(TwoComputers::remote_name, "User", "nobody"));
    }
};

TEST_F(RemoteSshUser, QueriesButControlsNothing) {
    // Rights are weighed when a handle is opened: asking for everything gives no handle at all,
    // while the two rights asked for next are granted.
    EXPECT_EQ(OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SC_HANDLE manager =
        OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    ASSERT_NE(manager, nullptr) << GetLastError();
    // The manager handle is good by now, so this 5 comes from the right asked of the service.
    EXPECT_EQ(OpenServiceA(manager, "FarService", SERVICE_START), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    SC_HANDLE service = OpenServiceA(manager, "FarService", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // The handle was opened with two query rights and nothing more; start, stop and delete each
    // need another one. GetLastError is read right after each call, before the next can overwrite
    // it.
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(RemoteSshUser, WritesTheApplicationLogAsItselfAndOnlyReadsTheRegistry) {
    HANDLE source = RegisterEventSourceA(far.c_str(), "Visitor");
    ASSERT_NE(source, nullptr) << GetLastError();
    const char* text = "from an ordinary user";
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 3, nullptr, 1, 0, &text, nullptr));
    DeregisterEventSource(source);
    EXPECT_EQ(OpenEventLogA(far.c_str(), "Security"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // The far log names the user the far side saw, not the caller here.
    HANDLE log = OpenEventLogA(far.c_str(), "Application");
    ASSERT_NE(log, nullptr) << GetLastError();
    std::vector<char> buffer(64 * 1024);
    DWORD read = 0, needed = 0;
    // Reading backwards puts the newest record first, so records.front() below is the entry
    // written above as long as nothing else was logged in between. `read` tells how much of the
    // buffer was filled, and only that much is parsed.
    ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &read, &needed))
        << GetLastError();
    CloseEventLog(log);
    auto records = ntsys::eventlog::parse_records(buffer.data(), read);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().source, "Visitor");
    ASSERT_EQ(records.front().strings, std::vector<std::string>{text});
    EXPECT_EQ(ntsys::eventlog::uid_of_sid(records.front().user_sid),
              static_cast<long long>(::getpwnam("nobody")->pw_uid));

    HKEY root = nullptr;
    ASSERT_EQ(RegConnectRegistryA(far.c_str(), HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(root, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Connecting and opening with KEY_READ have both worked on this same root, so the refusal here
    // belongs to the attempt to write.
    EXPECT_EQ(
        RegCreateKeyExA(root, "Software\\Intruder", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_ACCESS_DENIED);
    RegCloseKey(root);
}

TEST_F(RemoteSshUser, ScQueriesAndPrintsTheSystemsTextForADeniedStart) {
    auto query = run_program(program_path("sc"), {"--server", far, "query", "FarService"});
    EXPECT_EQ(query.exit_code, 0) << query.errors;
    EXPECT_TRUE(has(query.output, "STOPPED")) << query.output;
    auto start = run_program(program_path("sc"), {"--server", far, "start", "FarService"});
    EXPECT_EQ(start.exit_code, 1);
    // The tool already fails when it opens the service for starting, so the message names
    // OpenService and not StartService.
    EXPECT_TRUE(has(start.errors, "OpenService FAILED 5:")) << start.errors;
    std::string denied = system_text(ERROR_ACCESS_DENIED);
    // An empty text would be found in any output, and the check after it would prove nothing.
    ASSERT_FALSE(denied.empty());
    EXPECT_TRUE(has(start.errors, denied)) << start.errors;
}
