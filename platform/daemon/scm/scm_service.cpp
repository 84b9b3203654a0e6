#include "scm_service.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<ScmService>> ScmService::try_create(const Options&, Services&) {
    return std::unique_ptr<ScmService>(new ScmService());
}

std::unique_ptr<ScmSession> ScmService::open_session(const Caller& caller) {
    return std::unique_ptr<ScmSession>(new ScmSession(caller));
}

DWORD ScmSession::handle(const proto::ScmCall&, proto::ScmReply&) { return ERROR_NOT_SUPPORTED; }

} // namespace ntsys::daemon
