#include "kestrel_fixture.h"

#include "api_error_text.h"

#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace ntsys::testing;

namespace {

struct ScHandle {
    SC_HANDLE handle = nullptr;
    ~ScHandle() {
        if (handle)
            CloseServiceHandle(handle);
    }
};

} // namespace

std::string error_text(DWORD code) {
    return ntsys::to_utf8(GetAPIErrorText(static_cast<LONG>(code)));
}

std::string kestrel_path() {
    return program_path("Kestrel");
}

void KestrelFixture::SetUp() {
    char pattern[] = "/tmp/kestrel-boxes-XXXXXX";
    int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0666); // Unprivileged runs record their boxes here too.
    ::close(fd);
    m_box_log = pattern;
    // Set before the daemon starts, so the service it starts inherits them.
    ::setenv("NTSYS_MSGBOX_LOG", m_box_log.c_str(), 1);
    ::setenv("NTSYS_TIME_SCALE", "0.01", 1);
    m_instance = std::make_unique<TestInstance>();
    ASSERT_TRUE(m_instance->running());
    ProgramResult registered = run_program(program_path("regsvr"), {program_path(INKWELL_FILE_NAME)});
    ASSERT_EQ(registered.exit_code, 0) << registered.output << registered.errors;
}

void KestrelFixture::TearDown() {
    m_instance.reset();
    ::unlink(m_box_log.c_str());
}

ProgramResult KestrelFixture::run_kestrel(const std::vector<std::string>& arguments) {
    return run_program(kestrel_path(), arguments);
}

std::vector<MessageBoxRecord> KestrelFixture::boxes() const {
    return read_msgbox_log(m_box_log);
}

DWORD service_state(const char* name) {
    ScHandle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.handle)
        return 0;
    ScHandle service{OpenServiceA(manager.handle, name, SERVICE_QUERY_STATUS)};
    SERVICE_STATUS status{};
    if (!service.handle || !QueryServiceStatus(service.handle, &status))
        return 0;
    return status.dwCurrentState;
}

bool wait_for_state(DWORD state, std::chrono::milliseconds deadline) {
    return wait_until([&] { return service_state() == state; }, deadline);
}

DWORD control_service(DWORD code, const char* name) {
    ScHandle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
    ScHandle service{OpenServiceA(manager.handle, name, SERVICE_ALL_ACCESS)};
    SERVICE_STATUS status{};
    if (service.handle && ControlService(service.handle, code, &status))
        return 0;
    return GetLastError();
}

bool wait_for_entries(const std::string& text, size_t count, std::chrono::milliseconds deadline) {
    return wait_until([&] { return kestrel_entries(text).size() >= count; }, deadline);
}
