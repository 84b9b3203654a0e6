/*
 * Wraps single service calls for tests: each opens its own handles, which close on return, so no
 * handle lasts between calls.
 */
#include "testing/service_calls.h"

#include "testing/test_instance.h"

#include <ntsys/kernel.h>
#include <ntsys/sc_handle.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace ntsys::testing {

namespace {

using Handle = ScHandle;

Handle open_service(const std::string& name, DWORD access) {
    Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    return Handle(manager ? OpenServiceA(manager.get(), name.c_str(), access) : nullptr);
}

} // namespace

SERVICE_STATUS service_status(const std::string& name) {
    SERVICE_STATUS status{};
    Handle service = open_service(name, SERVICE_QUERY_STATUS);
    if (!service || !QueryServiceStatus(service.get(), &status))
        return SERVICE_STATUS{};
    return status;
}

// Asks afresh on each try. A service that cannot be queried reads as state 0, so waiting for 0
// succeeds for it.
bool wait_for_service_state(const std::string& name, DWORD state, std::chrono::milliseconds deadline) {
    return wait_until([&] { return service_status(name).dwCurrentState == state; }, deadline);
}

DWORD control_service(const std::string& name, DWORD code, DWORD* state) {
    SERVICE_STATUS status{};
    Handle service = open_service(name, SERVICE_ALL_ACCESS);
    // The error is read while the service handle is still open, before its closing could replace
    // it.
    DWORD error = service && ControlService(service.get(), code, &status) ? 0 : GetLastError();
    if (state)
        *state = status.dwCurrentState;
    return error;
}

// mkstemp creates the file for its owner alone; fchmod opens it to others regardless of the umask.
std::string make_box_log() {
    char pattern[] = "/tmp/ntsys-boxes-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0)
        return {};
    ::fchmod(fd, 0666);
    ::close(fd);
    return pattern;
}

} // namespace ntsys::testing
