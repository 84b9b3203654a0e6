// An interactive service started from another computer gets its own computer's desktop, not the
// display the caller named there. Through the stand-in shell and, where network namespaces can be
// made, through the real ssh to the far computer's sshd.
#include "scm/tests/scm_fixture.h"

#include "testing/both_shells.h"

#include <ntsys/kernel.h>

#include <cstdlib>
#include <fstream>

using namespace scm_test;

namespace {

// The last "env" line the test service logged.
std::string desktop_seen(const std::string& log) {
    std::string seen;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);)
        if (line.rfind("env ", 0) == 0)
            seen = line;
    return seen;
}

bool wait_for_far_state(SC_HANDLE service, DWORD state) {
    return ntsys::testing::wait_until(
        [&] {
            SERVICE_STATUS status{};
            return QueryServiceStatus(service, &status) && status.dwCurrentState == state;
        },
        std::chrono::seconds(10));
}

// Both daemons start with the far computer's desktop in their environment.
class RemoteDesktop : public ntsys::testing::BothShells {
  protected:
    void SetUp() override {
        ::setenv("DISPLAY", ":77", 1);
        ::unsetenv("XAUTHORITY");
        BothShells::SetUp();
    }
};

} // namespace

TEST_P(RemoteDesktop, FarInteractiveServiceGetsItsOwnComputersDesktop) {
    // The caller's desktop, as it would be named on the calling computer.
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("XAUTHORITY", "/tmp/caller.xauth", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    ScHandle manager(OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_NE(manager, nullptr) << GetLastError();
    std::string log = computers().remote().root() + "/FarDesktop.log";
    std::string command = scm_test::quoted(ntsys::testing::program_path("ntsys_test_service")) +
                          " --name FarDesktop --log " + scm_test::quoted(log);
    ScHandle service(CreateServiceA(manager.get(), "FarDesktop", nullptr, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
                                    nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << GetLastError();
    EXPECT_TRUE(wait_for_far_state(service.get(), SERVICE_RUNNING));
    EXPECT_EQ(desktop_seen(log), "env DISPLAY=:77 XAUTHORITY=-");
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(wait_for_far_state(service.get(), SERVICE_STOPPED));
    EXPECT_TRUE(DeleteService(service.get()));
    for (const char* name : {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"})
        ::unsetenv(name);
}

INSTANTIATE_TEST_SUITE_P(Shells, RemoteDesktop, ::testing::Values(false, true), RemoteDesktop::shell_name);
