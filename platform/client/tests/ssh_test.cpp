// The real remote shell: a second computer in a network namespace made here, with Debian's sshd
// on that namespace's own address and keys made for the test. Needs root, iproute2 and sshd.
#include "client/tests/far_computer_fixture.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

using ntsys::testing::run_program;
using ntsys::testing::TwoComputers;
using ntsys::testing::write_client_config;

using RemoteSsh = FarComputerOverSsh;

TEST_F(RemoteSsh, ReachesTheOtherComputerThroughSshd) {
    TwoComputers::set_setting("ConnectTimeout", 3u);
    const std::string& folder = m_network->folder();
    // An entry written with the far computer's name lands in its log.
    HANDLE source = RegisterEventSourceA("\\\\FARPC", "OverSsh");
    ASSERT_NE(source, nullptr) << GetLastError();
    const char* text = "through sshd";
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, &text, nullptr));
    SC_HANDLE manager = OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    CloseServiceHandle(manager);
    DeregisterEventSource(source);
    auto listed = run_program(ntsys::testing::program_path("eventvwr"),
                              {"--server", "FARPC", "list", "--source", "OverSsh"});
    EXPECT_NE(listed.output.find("through sshd"), std::string::npos) << listed.output << listed.errors;

    // A key the far side does not know is refused: 5, and soon. The connection kept from above is
    // one of other settings (a connection is only reused with the settings it was made with).
    TwoComputers::set_setting("ConnectTimeout", 2u);
    write_client_config(folder, "stranger_key");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

// A host key that is unknown or not the one known for the computer (a forged answer, a computer put
// in its place) is never accepted, and says so: 1397, with ssh's own line in the tools.
TEST_F(RemoteSsh, UnknownOrChangedHostKeyCannotBeVerified) {
    TwoComputers::set_setting("ConnectTimeout", 2u);
    const std::string& folder = m_network->folder();
    std::string known;
    std::getline(std::ifstream(folder + "/known_hosts"), known);
    std::ifstream stranger(folder + "/stranger_key.pub");
    std::string type, key;
    stranger >> type >> key;
    const std::string changed = known.substr(0, known.find(' ')) + " " + type + " " + key + "\n";
    for (const std::string& known_hosts : {std::string(), changed}) {
        std::ofstream(folder + "/known_hosts") << known_hosts;
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MUTUAL_AUTH_FAILED)) << known_hosts;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
        auto run = run_program(ntsys::testing::program_path("sc"), {"--server", "FARPC", "query"});
        EXPECT_NE(run.errors.find("FAILED 1397:\n\nThe identity of the other computer could not be verified"),
                  std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find("Host key verification failed.\n"), std::string::npos) << run.errors;
    }
}

TEST_F(RemoteSsh, ComputerThatDropsOffFailsCallsAndNewConnectionsInTime) {
    TwoComputers::set_setting("ConnectTimeout", 2u);
    TwoComputers::set_setting("CallTimeout", 2u);
    SC_HANDLE manager = OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr) << GetLastError();
    ASSERT_TRUE(m_network->space().take_down());

    // The call waits on a link that no longer answers until its limit.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenServiceA(manager, "Anything", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_CALL_FAILED));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3500));
    CloseServiceHandle(manager);

    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3500));
}

TEST_F(RemoteSsh, InkwellWritesIntoTheFarLogThroughSshd) {
    using ntsys::testing::program_path;
    auto registered = run_program(program_path("regsvr"), {INKWELL_LIBRARY});
    ASSERT_EQ(registered.exit_code, 0) << registered.errors;
    auto run = run_program(program_path("automate"),
                           {"Inkstand.AppEventLog", "call", "EventText", "[over,sshd]", "call",
                            "WriteEventLog", "\\\\FARPC", "InkwellOverSsh", "4", "7"});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_NE(run.output.find("WriteEventLog = -1\n"), std::string::npos) << run.output;
    auto there =
        run_program(program_path("eventvwr"), {"--server", "FARPC", "list", "--source", "InkwellOverSsh"});
    EXPECT_NE(there.output.find("[over] [sshd]"), std::string::npos) << there.output << there.errors;
    auto here = run_program(program_path("eventvwr"), {"list", "--source", "InkwellOverSsh"});
    EXPECT_EQ(here.output.find("InkwellOverSsh"), std::string::npos) << here.output;
    EXPECT_TRUE(m_computers->shell_starts().empty()) << "the stand-in shell was used";
}
