// A daemon in a temporary root with helpers to install the test service and watch its state.
#pragma once

#include "testing/raw_client.h"
#include "testing/test_instance.h"

#include <ntsys/sc_handle.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace scm_test {

using ntsys::ScHandle;

class ScmTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // Installs the test service under the name with its own log; extra words go on its command line.
    ScHandle install(const std::string& name, const std::string& extra = "",
                     DWORD type = SERVICE_WIN32_OWN_PROCESS, DWORD start_type = SERVICE_DEMAND_START,
                     const char* dependencies = nullptr);
    ScHandle open(const std::string& name, DWORD access = SERVICE_ALL_ACCESS);
    std::string log_path(const std::string& name) const { return m_instance->root() + "/" + name + ".log"; }
    std::vector<std::string> log_lines(const std::string& name) const;
    // Waits until the service reports the state; false at the deadline.
    bool wait_for_state(SC_HANDLE service, DWORD state, int milliseconds = 10000);
    DWORD state_of(SC_HANDLE service);
    // The service process's id, from the line its main routine logs.
    pid_t pid_of(const std::string& name);
    // Sets a DWORD below HKLM\System\CurrentControlSet\Control, such as ServicesPipeTimeout.
    void set_control_dword(const char* name, DWORD value);
    void set_pipe_timeout(DWORD milliseconds) { set_control_dword("ServicesPipeTimeout", milliseconds); }

    std::unique_ptr<ntsys::testing::TestInstance> m_instance; // The daemon under test.
    ScHandle m_manager;                                       // Opened with full access.
};

// A connection of its own: one process's API calls share one connection, which serves them one at
// a time, so calls that must reach the daemon together each go through one of these.
class OwnConnection {
  public:
    explicit OwnConnection(const std::string& root) : m_client(root), m_manager(m_client.open_manager()) {}

    // A service handle with full access, or 0.
    std::uint64_t open(const std::string& name);
    DWORD start(std::uint64_t service);
    // state: the service's state in the reply, also when the control failed.
    DWORD control(std::uint64_t service, DWORD control, DWORD* state = nullptr);
    DWORD remove(std::uint64_t service);
    ntsys::proto::ScmStatus status(std::uint64_t service);
    DWORD close(std::uint64_t service);

  private:
    DWORD on_service(std::uint64_t service, ntsys::proto::ScmServiceHandle* (ntsys::proto::ScmCall::*body)());

    ntsys::testing::RawClient m_client;
    std::uint64_t m_manager; // Opened with full access.
};

// The text in double quotes, as a command line writes a path with blanks.
std::string quoted(const std::string& text);

// The value of a Win32 call's failure, for EXPECT_EQ against the expected code.
DWORD last_error_of(BOOL result);

} // namespace scm_test
