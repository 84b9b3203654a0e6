/*
 * Gives each test a daemon of its own and two ways to talk to it. ScmTest goes through the Win32
 * calls, using the manager handle that SetUp opens and that install and open depend on.
 * OwnConnection builds the protobuf requests itself and sends them over its own client, so several
 * callers can reach the daemon side by side; its handles are plain numbers, with 0 for a failed
 * open. What a test service did is read back from the log file whose path install puts on its
 * command line.
 */
#include "scm/tests/scm_fixture.h"

#include <ntsys/kernel.h>
#include <ntsys/registry.h>

#include <fstream>

namespace scm_test {

// The instance must exist before the manager is opened against it. A test may reset the manager,
// then the instance, and call this again for a fresh daemon.
void ScmTest::SetUp() {
    m_instance = std::make_unique<ntsys::testing::TestInstance>();
    m_manager.reset(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_NE(m_manager, nullptr) << "error " << GetLastError();
}

ScHandle ScmTest::install(const std::string& name, const std::string& extra, DWORD type, DWORD start_type,
                          const char* dependencies) {
    // For "Pending" with "--no-dispatcher" this gives "<program>" --name Pending --log "<log>"
    // --no-dispatcher. Only the paths are quoted, so a name must not contain spaces.
    std::string command = quoted(ntsys::testing::program_path("ntsys_test_service")) + " --name " + name +
                          " --log " + quoted(log_path(name)) + " " + extra;
    ScHandle service(CreateServiceA(m_manager.get(), name.c_str(), (name + " display").c_str(),
                                    SERVICE_ALL_ACCESS, type, start_type, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, dependencies, nullptr, nullptr));
    // ASSERT cannot be used in a function that returns a value, so after a failure the caller
    // receives a null handle.
    EXPECT_NE(service, nullptr) << "CreateServiceA " << name << ": error " << GetLastError();
    return service;
}

ScHandle ScmTest::open(const std::string& name, DWORD access) {
    return ScHandle(OpenServiceA(m_manager.get(), name.c_str(), access));
}

std::vector<std::string> ScmTest::log_lines(const std::string& name) const {
    std::vector<std::string> lines;
    // A log that does not exist yet reads as no lines, which lets pid_of poll before the service
    // has written anything.
    std::ifstream file(log_path(name));
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

DWORD ScmTest::state_of(SC_HANDLE service) {
    SERVICE_STATUS status{};
    // 0 is no service state, as SERVICE_STOPPED is already 1, so a failed query never passes for
    // an awaited state.
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

bool ScmTest::wait_for_state(SC_HANDLE service, DWORD state, int milliseconds) {
    return ntsys::testing::wait_until([&] { return state_of(service) == state; },
                                      std::chrono::milliseconds(milliseconds));
}

pid_t ScmTest::pid_of(const std::string& name) {
    pid_t pid = 0;
    ntsys::testing::wait_until(
        [&] {
            for (const auto& line : log_lines(name)) {
                // "pid 4321" yields 4321. With several such lines the last one wins; if none
                // appears within five seconds the result stays 0.
                if (line.rfind("pid ", 0) == 0)
                    pid = std::stoi(line.substr(4));
            }
            return pid != 0;
        },
        std::chrono::seconds(5));
    return pid;
}

void ScmTest::set_control_dword(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::uint64_t OwnConnection::open(const std::string& name) {
    ntsys::proto::ScmCall call;
    call.mutable_open_service()->set_manager(m_manager);
    call.mutable_open_service()->set_name(name);
    call.mutable_open_service()->set_access(SERVICE_ALL_ACCESS);
    ntsys::proto::ScmReply reply;
    return m_client.call(call, &reply) == ERROR_SUCCESS ? reply.handle().handle() : 0;
}

DWORD OwnConnection::start(std::uint64_t service) {
    ntsys::proto::ScmCall call;
    call.mutable_start_service()->set_handle(service);
    return m_client.call(call);
}

DWORD OwnConnection::control(std::uint64_t service, DWORD control, DWORD* state) {
    ntsys::proto::ScmCall call;
    call.mutable_control_service()->set_handle(service);
    call.mutable_control_service()->set_control(control);
    ntsys::proto::ScmReply reply;
    DWORD error = m_client.call(call, &reply);
    // Filled in on refusal as well: a control sent during a pending start returns an error and
    // still reports SERVICE_START_PENDING. A reply without a status gives 0.
    if (state)
        *state = reply.status().current_state();
    return error;
}

// Serves the requests whose body is just a service handle. Calling the accessor passed as body
// creates that part of the message, which is what makes the request a delete or a close.
DWORD OwnConnection::on_service(std::uint64_t service,
                                ntsys::proto::ScmServiceHandle* (ntsys::proto::ScmCall::*body)()) {
    ntsys::proto::ScmCall call;
    (call.*body)()->set_handle(service);
    return m_client.call(call);
}

ntsys::proto::ScmStatus OwnConnection::status(std::uint64_t service) {
    ntsys::proto::ScmCall call;
    call.mutable_query_status()->set_handle(service);
    ntsys::proto::ScmReply reply;
    // The error is dropped, so a failed query shows up as a status with default fields.
    m_client.call(call, &reply);
    return reply.status();
}

DWORD OwnConnection::remove(std::uint64_t service) {
    return on_service(service, &ntsys::proto::ScmCall::mutable_delete_service);
}

DWORD OwnConnection::close(std::uint64_t service) {
    return on_service(service, &ntsys::proto::ScmCall::mutable_close_handle);
}

// Nothing is escaped, so the text must not contain a double quote itself.
std::string quoted(const std::string& text) {
    std::string result(1, '"');
    result += text;
    result += '"';
    return result;
}

// Meant to wrap the call directly, so that nothing else can change the last error in between. On
// success an older error is ignored.
DWORD last_error_of(BOOL result) {
    return result ? ERROR_SUCCESS : GetLastError();
}

} // namespace scm_test
