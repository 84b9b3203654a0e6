// Starting, controlling and querying the state of a service.
#include "scm/scm_call.h"

#include <ntsys/kernel.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

using namespace ntsys;
using namespace ntsys::scm;

// Gathers the whole request before sending it, so a bad argument found halfway fails without the
// daemon having heard of the start.
extern "C" BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors) {
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    // With a count of zero the vector is not read, so null is accepted then.
    if (dwNumServiceArgs > 0 && !lpServiceArgVectors)
        return fail(ERROR_INVALID_PARAMETER);
    proto::ScmCall call;
    call.mutable_start_service()->set_handle(service->id);
    for (DWORD i = 0; i < dwNumServiceArgs; ++i) {
        // The message field is filled from a C string, which must not be null.
        if (!lpServiceArgVectors[i])
            return fail(ERROR_INVALID_PARAMETER);
        call.mutable_start_service()->add_arguments(lpServiceArgVectors[i]);
    }
    // An interactive service shows its windows on the desktop of whoever started it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"}) {
        // Variables that are not set are left out; one that is set travels as a single text such
        // as "DISPLAY=:0".
        if (const char* value = std::getenv(name))
            call.mutable_start_service()->add_display(std::string(name) + "=" + value);
    }
    proto::ScmReply reply;
    return call_scm(*service->connection, call, reply) == ERROR_SUCCESS;
}

// The status comes back also when the control is refused, as the state it was refused in.
extern "C" BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    if (!lpServiceStatus)
        return fail(ERROR_INVALID_PARAMETER);
    proto::ScmCall call;
    call.mutable_control_service()->set_handle(service->id);
    call.mutable_control_service()->set_control(dwControl);
    proto::ScmReply reply;
    // The error is kept instead of returned at once, because a refused control may still bring a
    // status to hand over.
    DWORD error = call_scm(*service->connection, call, reply);
    // Without a status in the reply the caller's structure stays untouched.
    if (reply.has_status())
        copy_status(reply.status(), *lpServiceStatus);
    return error == ERROR_SUCCESS;
}

namespace ntsys::scm {

DWORD query_status(SC_HANDLE hService, const void* out_pointer, proto::ScmReply& reply) {
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return GetLastError();
    if (!out_pointer) {
        fail(ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    proto::ScmCall call;
    call.mutable_query_status()->set_handle(service->id);
    return call_scm(*service->connection, call, reply);
}

} // namespace ntsys::scm

extern "C" BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    proto::ScmReply reply;
    if (query_status(hService, lpServiceStatus, reply) != ERROR_SUCCESS)
        return FALSE;
    copy_status(reply.status(), *lpServiceStatus);
    return TRUE;
}

extern "C" BOOL NtsysWaitServiceStatus(SC_HANDLE hService, DWORD dwCurrentState, DWORD dwMilliseconds,
                                       LPSERVICE_STATUS lpServiceStatus) {
    // In slices, so that no call outlasts a far computer's call limit or holds the daemon long.
    constexpr DWORD slice_ms = 2000;
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    if (!lpServiceStatus || dwCurrentState < SERVICE_STOPPED || dwCurrentState > SERVICE_PAUSED)
        return fail(ERROR_INVALID_PARAMETER);
    // A state the service is in already (as after most starts) is told by a status query, which the
    // daemon answers at once; only a wait is handed to the daemon's threads that may wait.
    proto::ScmReply now;
    if (query_status(hService, lpServiceStatus, now) != ERROR_SUCCESS)
        return FALSE;
    copy_status(now.status(), *lpServiceStatus);
    if (lpServiceStatus->dwCurrentState == dwCurrentState ||
        (dwCurrentState != SERVICE_STOPPED && lpServiceStatus->dwCurrentState == SERVICE_STOPPED))
        return TRUE;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        proto::ScmCall call;
        call.mutable_wait_status()->set_handle(service->id);
        call.mutable_wait_status()->set_state(dwCurrentState);
        call.mutable_wait_status()->set_timeout_ms(
            static_cast<DWORD>(std::clamp<long long>(left.count(), 0, slice_ms)));
        proto::ScmReply reply;
        DWORD error = call_scm(*service->connection, call, reply);
        if (error != ERROR_SUCCESS && error != WAIT_TIMEOUT)
            return FALSE;
        copy_status(reply.status(), *lpServiceStatus);
        if (error == ERROR_SUCCESS)
            return TRUE;
        if (left.count() <= static_cast<long long>(slice_ms))
            return fail(WAIT_TIMEOUT);
    }
}
