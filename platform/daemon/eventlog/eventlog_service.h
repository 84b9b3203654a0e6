// The daemon's eventlog subsystem: state shared by every connection, and one session per connection.
#pragma once

#include "caller.h"
#include "error.h"
#include "ntsys.pb.h"
#include "options.h"

#include <ntsys/types.h>

#include <memory>

namespace ntsys::daemon {

class Services;

class EventLogSession {
public:
    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::EventLogCall& call, proto::EventLogReply& reply);

private:
    friend class EventLogService;
    explicit EventLogSession(const Caller& caller) : m_caller(caller) {}

    Caller m_caller; // Who this connection belongs to.
};

class EventLogService {
public:
    static ErrorOr<std::unique_ptr<EventLogService>> try_create(const Options& options, Services& services);

    std::unique_ptr<EventLogSession> open_session(const Caller& caller);

private:
    EventLogService() = default;
};

} // namespace ntsys::daemon
