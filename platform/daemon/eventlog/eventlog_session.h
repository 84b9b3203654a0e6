// One connection's event log handles: the sources it registered and the logs it opened. Used from
// its connection's thread only; the handles go when the session goes.
#pragma once

#include "core/error.h"
#include "daemon/base/caller.h"
#include "daemon/base/session_handles.h"
#include "daemon/eventlog/stored_entry.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ntsys::daemon {

enum class WriterShare;

class EventLogService;

class EventLogSession {
  public:
    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::EventLogCall& call, proto::EventLogReply& reply);
    // The entry a ReportEvent call writes, checked; for a caller that commits it itself.
    ErrorOr<StoredEntry> entry_of(const proto::ReportEventCall& call);
    // What of a log this connection's entries may take.
    WriterShare writer_share() const;

    // A watch on a log, held without a thread. Answered at once into the reply when the log
    // stands elsewhere than the caller knows or the call asks not to wait (the result is then 0);
    // else parked until a commit moves the log, and `answer` then gets the reply once, on the
    // committing thread. The result is how long it may stay parked: at its end the caller takes it
    // back. The log must be open (EventLogService::is_open).
    using WatchAnswer = std::function<void(const proto::WatchLogReply& reply)>;
    ErrorOr<std::chrono::milliseconds> park_watch(const proto::WatchLogCall& call,
                                                  proto::WatchLogReply& reply, WatchAnswer answer);
    // Takes the parked watch back: true when it was still parked (the reply, if given, then says
    // where the log stands now); false when its answer has come or is on its way, or none is parked.
    bool take_back_watch(proto::WatchLogReply* reply);
    ~EventLogSession();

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
    // Every call returns its error as a value; handle() turns it into the reply's code.
    ErrorOr<void> carry_out(const proto::EventLogCall& call, proto::EventLogReply& reply);
    ErrorOr<void> register_source(const proto::RegisterSourceCall& call, proto::EventHandleReply& reply);
    ErrorOr<void> open_log(const proto::OpenLogCall& call, proto::EventHandleReply& reply);
    ErrorOr<void> close_handle(const proto::CloseEventHandleCall& call);
    ErrorOr<void> report_event(const proto::ReportEventCall& call, proto::ReportEventReply& reply);
    ErrorOr<void> read_log(const proto::ReadLogCall& call, proto::ReadLogReply& reply);
    ErrorOr<void> log_info(const proto::LogInfoCall& call, proto::LogInfoReply& reply);
    ErrorOr<void> clear_log(const proto::ClearLogCall& call, proto::ClearLogReply& reply);
    ErrorOr<void> watch_log(const proto::WatchLogCall& call, proto::WatchLogReply& reply);
    ErrorOr<void> message_texts(const proto::MessageTextsCall& call, proto::MessageTextsReply& reply);
    ErrorOr<void> name_user(const proto::NameUserCall& call, proto::NameUserReply& reply);
    ErrorOr<void> add_handle(OpenHandle handle, proto::EventHandleReply& reply);
    // The handle if it is this session's and of that kind.
    ErrorOr<OpenHandle*> find(std::uint64_t id, HandleKind kind);

    // The watch this connection has parked: its ticket with the store, and what it knew.
    struct ParkedWatch {
        std::uint64_t ticket = 0;
        std::string log;
        DWORD newest = 0;
        DWORD oldest = 0;
    };

    Caller m_caller;            // Who this connection belongs to.
    EventLogService& m_service; // The logs this session writes and reads.
    SessionHandles<OpenHandle> m_handles{handle_caps::event_logs, "event log handle"}; // This connection's.
    std::optional<ParkedWatch> m_parked; // One at most: a connection carries out one call at a time.
};

} // namespace ntsys::daemon
