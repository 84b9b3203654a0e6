// The daemon's scm subsystem: state shared by every connection, and one session per connection.
#pragma once

#include "caller.h"
#include "error.h"
#include "ntsys.pb.h"
#include "options.h"

#include <ntsys/types.h>

#include <memory>

namespace ntsys::daemon {

class Services;

class ScmSession {
public:
    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::ScmCall& call, proto::ScmReply& reply);

private:
    friend class ScmService;
    explicit ScmSession(const Caller& caller) : m_caller(caller) {}

    Caller m_caller; // Who this connection belongs to.
};

class ScmService {
public:
    static ErrorOr<std::unique_ptr<ScmService>> try_create(const Options& options, Services& services);

    std::unique_ptr<ScmSession> open_session(const Caller& caller);

private:
    ScmService() = default;
};

} // namespace ntsys::daemon
