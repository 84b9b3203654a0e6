// The daemon's registry subsystem: state shared by every connection, and one session per connection.
#pragma once

#include "caller.h"
#include "error.h"
#include "ntsys.pb.h"
#include "options.h"

#include <ntsys/types.h>

#include <memory>
#include <string>

namespace ntsys::daemon {

class Services;

class RegistrySession {
public:
    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::RegistryCall& call, proto::RegistryReply& reply);

private:
    friend class RegistryService;
    explicit RegistrySession(const Caller& caller) : m_caller(caller) {}

    Caller m_caller; // Who this connection belongs to.
};

class RegistryService {
public:
    static ErrorOr<std::unique_ptr<RegistryService>> try_create(const Options& options, Services& services);

    std::unique_ptr<RegistrySession> open_session(const Caller& caller);
    // The name of the computer this instance is, as stored in the registry.
    std::string computer_name() const;

private:
    RegistryService() = default;

    std::string m_computer_name; // Cached from the registry at start.
};

} // namespace ntsys::daemon
