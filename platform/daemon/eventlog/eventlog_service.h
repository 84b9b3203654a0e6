// The daemon's eventlog subsystem: state shared by every connection, and one session per connection.
#pragma once

#include "caller.h"
#include "error.h"
#include "ntsys.pb.h"
#include "options.h"

#include <ntsys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace ntsys::daemon {

class Services;

// One entry to write, as ReportEventA gives it.
struct EventEntry {
    std::string log_name = "Application"; // "Application", "System", ...
    std::string source;                   // The event source.
    WORD type = 0;                        // EVENTLOG_ERROR_TYPE, ...
    WORD category = 0;
    DWORD event_id = 0;
    std::vector<std::string> strings;     // Insertion strings, UTF-8.
    std::string data;                     // Raw data bytes.
    uid_t user = 0;                       // The writer's user id.
};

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

    // Writes one entry for the daemon itself (the service control manager's own entries go into the
    // "System" log). Returns once the entry is committed; the result is its record number.
    ErrorOr<DWORD> write_entry(const EventEntry& entry);

private:
    EventLogService() = default;
};

} // namespace ntsys::daemon
