#include "scm_call.h"

#include "status_message.h"

#include <ntsys/kernel.h>

namespace ntsys::scm {

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

DWORD call_scm_into(client::Connection& connection, const proto::ScmCall& body, proto::Reply& answer) {
    proto::Call call;
    *call.mutable_scm() = body;
    DWORD error = connection.call(call, answer);
    if (error != ERROR_SUCCESS)
        SetLastError(error);
    return error;
}

DWORD call_scm(client::Connection& connection, const proto::ScmCall& body, proto::ScmReply& reply) {
    proto::Reply answer;
    DWORD error = call_scm_into(connection, body, answer);
    if (answer.has_scm())
        reply.Swap(answer.mutable_scm());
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
    to = status_from_message(from);
}

} // namespace ntsys::scm
