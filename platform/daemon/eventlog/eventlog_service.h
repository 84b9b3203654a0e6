// The daemon's eventlog subsystem: state shared by every connection, and one session per connection.
#pragma once

#include "caller.h"
#include "error.h"
#include "ntsys.pb.h"
#include "options.h"

#include <ntsys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ntsys::daemon {

class Services;
class EventStore;
class GroupCommitter;
class LogSettings;
class EventLogService;

// One entry to write, as ReportEventA gives it.
struct EventEntry {
    std::string log_name = "Application"; // "Application", "System", ...
    std::string source;                   // The event source.
    WORD type = 0;                        // EVENTLOG_ERROR_TYPE, ...
    WORD category = 0;
    DWORD event_id = 0;
    std::vector<std::string> strings; // Insertion strings, UTF-8.
    std::string data;                 // Raw data bytes.
    uid_t user = 0;                   // The writer's user id.
};

class EventLogSession {
  public:
    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::EventLogCall& call, proto::EventLogReply& reply);

  private:
    friend class EventLogService;
    enum class HandleKind { Source, Log };
    // A source or log handle this connection holds.
    struct OpenHandle {
        HandleKind kind = HandleKind::Log;
        std::string log;                // The log written or read.
        std::string source;             // The source, for a source handle.
        std::optional<DWORD> last_read; // The record a sequential read continues from.
    };

    EventLogSession(const Caller& caller, EventLogService& service) : m_caller(caller), m_service(service) {}
    DWORD register_source(const proto::RegisterSourceCall& call, proto::EventHandleReply& reply);
    DWORD open_log(const proto::OpenLogCall& call, proto::EventHandleReply& reply);
    DWORD close_handle(const proto::CloseEventHandleCall& call);
    DWORD report_event(const proto::ReportEventCall& call, proto::ReportEventReply& reply);
    DWORD read_log(const proto::ReadLogCall& call, proto::ReadLogReply& reply);
    DWORD log_info(const proto::LogInfoCall& call, proto::LogInfoReply& reply);
    DWORD add_handle(OpenHandle handle, proto::EventHandleReply& reply);
    OpenHandle* find(std::uint64_t id, HandleKind kind);

    Caller m_caller;                               // Who this connection belongs to.
    EventLogService& m_service;                    // The logs this session writes and reads.
    std::map<std::uint64_t, OpenHandle> m_handles; // This connection's open handles.
};

class EventLogService {
  public:
    static ErrorOr<std::unique_ptr<EventLogService>> try_create(const Options& options, Services& services);
    ~EventLogService();

    std::unique_ptr<EventLogSession> open_session(const Caller& caller);

    // Writes one entry for the daemon itself (the service control manager's own entries go into the
    // "System" log). Returns once the entry is committed; the result is its record number.
    ErrorOr<DWORD> write_entry(const EventEntry& entry);

  private:
    friend class EventLogSession;
    explicit EventLogService(Services& services);

    Services& m_services;                        // The registry, for settings and the computer name.
    std::unique_ptr<LogSettings> m_settings;     // Where sources write and each log's limits.
    std::unique_ptr<EventStore> m_store;         // eventlog.db.
    std::unique_ptr<GroupCommitter> m_committer; // Batches every write into group commits.
};

} // namespace ntsys::daemon
