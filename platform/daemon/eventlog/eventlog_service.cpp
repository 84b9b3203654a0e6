#include "eventlog_service.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<EventLogService>> EventLogService::try_create(const Options&, Services&) {
    return std::unique_ptr<EventLogService>(new EventLogService());
}

std::unique_ptr<EventLogSession> EventLogService::open_session(const Caller& caller) {
    return std::unique_ptr<EventLogSession>(new EventLogSession(caller));
}

DWORD EventLogSession::handle(const proto::EventLogCall&, proto::EventLogReply&) { return ERROR_NOT_SUPPORTED; }

} // namespace ntsys::daemon
