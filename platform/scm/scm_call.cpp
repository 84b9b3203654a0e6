#include "scm/scm_call.h"

#include "client/subsystem_call.h"
#include "proto/status_message.h"
#include "scm/open_previews.h"

#include <ntsys/kernel.h>

namespace ntsys::scm {

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

namespace {

DWORD noted(DWORD error) {
    // Whether a buffer was too small is this side's to say, from the sizes sent; the daemon never
    // answers so, and a far one that does would leave the caller's needed size unset.
    if (error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER)
        error = RPC_X_BAD_STUB_DATA;
    if (error != ERROR_SUCCESS)
        SetLastError(error);
    return error;
}

} // namespace

DWORD call_scm_into(client::Connection& connection, const proto::ScmCall& body, proto::Reply& answer) {
    return noted(client::call_into(connection, body, answer));
}

DWORD call_scm(client::Connection& connection, const proto::ScmCall& body, proto::ScmReply& reply) {
    return noted(client::call_subsystem(connection, body, reply));
}

std::optional<ClientHandle> handle_of(SC_HANDLE value, HandleKind kind) {
    auto handle = find_handle(value);
    if (!handle || handle->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    return opened_on_daemon(value, *std::move(handle));
}

void copy_status(const proto::ScmStatus& from, SERVICE_STATUS& to) {
    to = status_from_message(from);
}

} // namespace ntsys::scm
