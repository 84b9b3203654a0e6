#include "scm_call.h"

#include <ntsys/kernel.h>

namespace ntsys::scm {

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

DWORD call_scm(client::Connection& connection, const proto::ScmCall& body, proto::ScmReply& reply) {
    proto::Call call;
    *call.mutable_scm() = body;
    proto::Reply answer;
    DWORD error = connection.call(call, answer);
    // Swapped, not copied: an enumeration reply holds thousands of entries.
    if (answer.has_scm())
        reply.Swap(answer.mutable_scm());
    if (error != ERROR_SUCCESS)
        SetLastError(error);
    return error;
}

std::optional<ClientHandle> handle_of(SC_HANDLE value, HandleKind kind) {
    auto handle = find_handle(value);
    if (!handle || handle->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    return handle;
}

void copy_status(const proto::ScmStatus& from, SERVICE_STATUS& to) {
    to.dwServiceType = from.service_type();
    to.dwCurrentState = from.current_state();
    to.dwControlsAccepted = from.controls_accepted();
    to.dwWin32ExitCode = from.win32_exit_code();
    to.dwServiceSpecificExitCode = from.service_specific_exit_code();
    to.dwCheckPoint = from.check_point();
    to.dwWaitHint = from.wait_hint();
}

} // namespace ntsys::scm
