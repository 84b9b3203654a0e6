// One connection's event log handles and the calls made through them.
#include "daemon/eventlog/eventlog_session.h"

#include "daemon/eventlog/eventlog_service.h"

#include "daemon/base/handle_ids.h"
#include "daemon/eventlog/event_store.h"
#include "daemon/eventlog/group_committer.h"
#include "daemon/eventlog/log_settings.h"
#include "daemon/eventlog/message_texts.h"
#include "daemon/registry/registry_service.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <pwd.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace ntsys::daemon {

namespace {

constexpr size_t max_name_size = 256;
constexpr int max_strings = 256;
constexpr DWORD max_record_size = 256 * 1024;
// A parked watch holds no thread, but it is answered at the latest by then, within what a caller on
// another computer waits for one call.
constexpr std::chrono::milliseconds max_watch{60000};

// The size counts bytes, and 256 still passes. A zero byte is refused because same_log compares C
// strings, which would end at it and take a longer name for its beginning.
bool valid_name(const std::string& name) {
    return !name.empty() && name.size() <= max_name_size && name.find('\0') == std::string::npos;
}

Error win32(DWORD code, const char* context) {
    return Error::from_win32(code, context);
}

// Case is ignored so that "security" falls under the same access rule as "Security".
bool same_log(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Compares the log with the state the caller last saw. For a caller that knows newest 40 and
// oldest 1, a new entry (41 and 1) or dropped old ones (40 and 6) both count as a change; the
// record count is sent along but not compared.
void fill_watch_reply(DWORD newest, DWORD oldest, const LogCounts& counts, proto::WatchLogReply& reply) {
    reply.set_changed(counts.newest != newest || counts.oldest != oldest);
    reply.set_record_count(counts.count);
    reply.set_oldest_record(counts.oldest);
    reply.set_newest_record(counts.newest);
}

} // namespace

// A watch still parked would outlive its session in the store, so it is taken back; there is no
// reply to fill any more.
EventLogSession::~EventLogSession() {
    take_back_watch(nullptr);
}

DWORD EventLogSession::handle(const proto::EventLogCall& call, proto::EventLogReply& reply) {
    return win32_code_of(carry_out(call, reply));
}

// Each mutable_ call creates its part of the reply before the method runs, so a failed call can
// leave that part empty or half filled; the returned code tells the outcome.
ErrorOr<void> EventLogSession::carry_out(const proto::EventLogCall& call, proto::EventLogReply& reply) {
    switch (call.body_case()) {
    case proto::EventLogCall::kRegisterSource:
        return register_source(call.register_source(), *reply.mutable_handle());
    case proto::EventLogCall::kOpenLog:
        return open_log(call.open_log(), *reply.mutable_handle());
    case proto::EventLogCall::kCloseHandle:
        return close_handle(call.close_handle());
    case proto::EventLogCall::kReportEvent:
        return report_event(call.report_event(), *reply.mutable_report_event());
    case proto::EventLogCall::kReadLog:
        return read_log(call.read_log(), *reply.mutable_read_log());
    case proto::EventLogCall::kLogInfo:
        return log_info(call.log_info(), *reply.mutable_log_info());
    case proto::EventLogCall::kClearLog:
        return clear_log(call.clear_log(), *reply.mutable_clear_log());
    case proto::EventLogCall::kWatchLog:
        return watch_log(call.watch_log(), *reply.mutable_watch_log());
    case proto::EventLogCall::kMessageTexts:
        return message_texts(call.message_texts(), *reply.mutable_message_texts());
    case proto::EventLogCall::kNameUser:
        return name_user(call.name_user(), *reply.mutable_name_user());
    // Protobuf also reports a kind of call it does not know as an unset body, so a newer client's
    // call ends in ERROR_INVALID_FUNCTION. With no default label, the compiler can warn when a new
    // kind lacks its case.
    case proto::EventLogCall::BODY_NOT_SET:
        break;
    }
    return win32(ERROR_INVALID_FUNCTION, "event log call");
}

ErrorOr<void> EventLogSession::add_handle(OpenHandle handle, proto::EventHandleReply& reply) {
    // Copied first, because the handle is moved into the table before the reply gets the name.
    std::string log = handle.log;
    reply.set_handle(TRY(m_handles.add(std::move(handle))));
    reply.set_log_name(std::move(log));
    return {};
}

// A handle of the other kind gets the same error as an unknown one, so a source handle cannot read
// or clear a log. The pointer still belongs to m_handles; callers use it within the one call and
// copy what must last longer.
ErrorOr<EventLogSession::OpenHandle*> EventLogSession::find(std::uint64_t id, HandleKind kind) {
    OpenHandle* found = m_handles.find(id);
    if (!found || found->kind != kind)
        return m_handles.invalid();
    return found;
}

ErrorOr<void> EventLogSession::register_source(const proto::RegisterSourceCall& call,
                                               proto::EventHandleReply& reply) {
    if (!valid_name(call.source()))
        return win32(ERROR_INVALID_PARAMETER, "source name");
    // The right to write is judged by the log the settings give for this source, and the handle
    // keeps that log. entry_of takes it from the handle without asking again, so this check has to
    // come before the handle exists.
    std::string log = m_service.m_settings->log_of_source(call.source());
    // Anyone may write to the Application log; the other logs are the administrators'.
    if (!m_caller.is_admin() && !same_log(log, "Application"))
        return win32(ERROR_ACCESS_DENIED, "log of the source");
    return add_handle({HandleKind::Source, log, call.source(), std::nullopt}, reply);
}

ErrorOr<void> EventLogSession::open_log(const proto::OpenLogCall& call, proto::EventHandleReply& reply) {
    if (!valid_name(call.name()))
        return win32(ERROR_INVALID_PARAMETER, "log name");
    // The access check looks at the name the settings return, the same one the handle keeps, and
    // not at the caller's spelling.
    std::string log = m_service.m_settings->log_named(call.name());
    // The Security log records what users did; only administrators read it.
    if (!m_caller.is_admin() && same_log(log, "Security"))
        return win32(ERROR_ACCESS_DENIED, "Security log");
    return add_handle({HandleKind::Log, std::move(log), {}, std::nullopt}, reply);
}

ErrorOr<void> EventLogSession::close_handle(const proto::CloseEventHandleCall& call) {
    // Takes handles of either kind out of the table; an error from the table goes back to the
    // caller.
    TRY(m_handles.take(call.handle()));
    return {};
}

// Builds and checks an entry without touching the store, so it does not wait for the logs to open;
// report_event then does the writing.
ErrorOr<StoredEntry> EventLogSession::entry_of(const proto::ReportEventCall& call) {
    OpenHandle* source = TRY(find(call.handle(), HandleKind::Source));
    // Checked before the casts below, which keep 16 bits: a type of 0x10001 would otherwise be
    // stored as 1. Exactly 256 strings still pass.
    if (call.type() > 0xFFFF || call.category() > 0xFFFF || call.strings_size() > max_strings)
        return win32(ERROR_INVALID_PARAMETER, "event type, category or strings");
    StoredEntry entry;
    entry.log = source->log;
    entry.source = source->source;
    entry.type = static_cast<WORD>(call.type());
    entry.category = static_cast<WORD>(call.category());
    entry.event_id = call.event_id();
    entry.time_generated = call.time_generated();
    entry.data = call.data();
    // User and computer come from the connection and the registry, not from the call, so a client
    // cannot write in another's name.
    entry.user = m_caller.uid;
    entry.computer = m_service.m_registry.computer_name();
    for (const auto& text : call.strings()) {
        // A Windows event record ends each string with a zero, so one inside the text would make
        // readers see two strings and shift those after it.
        if (text.find('\0') != std::string::npos)
            return win32(ERROR_INVALID_PARAMETER, "insertion string");
        entry.strings.push_back(text);
    }
    // Measured once the strings and data are in, as neither has a size limit of its own above. The
    // limit is 262144 bytes, which itself still passes.
    if (record_size(entry) > max_record_size)
        return win32(ERROR_INVALID_PARAMETER, "record size");
    return entry;
}

WriterShare EventLogSession::writer_share() const {
    // One ordinary user's flood cannot push out other users' and services' entries.
    return m_caller.is_admin() ? WriterShare::WholeLog : WriterShare::UserShare;
}

ErrorOr<void> EventLogSession::report_event(const proto::ReportEventCall& call,
                                            proto::ReportEventReply& reply) {
    StoredEntry entry = TRY(entry_of(call));
    // The inner TRY waits for the logs to open and yields the committer or the opening error; the
    // outer one yields the record number or why the write failed.
    reply.set_record_number(TRY(TRY(m_service.committer())->write(std::move(entry), writer_share())));
    return {};
}

ErrorOr<void> EventLogSession::log_info(const proto::LogInfoCall& call, proto::LogInfoReply& reply) {
    OpenHandle* log = TRY(find(call.handle(), HandleKind::Log));
    // These are committed counts, so an entry still waiting in the committer's queue is not among
    // them.
    LogCounts counts = TRY(m_service.store())->counts(log->log);
    reply.set_record_count(counts.count);
    reply.set_oldest_record(counts.oldest);
    return {};
}

ErrorOr<void> EventLogSession::clear_log(const proto::ClearLogCall& call, proto::ClearLogReply& reply) {
    OpenHandle* log = TRY(find(call.handle(), HandleKind::Log));
    // An open handle gives the right to read, not to clear, so this is asked again here.
    if (!m_caller.is_admin())
        return win32(ERROR_ACCESS_DENIED, "clear a log");
    // Goes through the committer because the store's writing side belongs to that one thread.
    reply.set_cleared(TRY(TRY(m_service.committer())->clear(log->log, call.through_record())));
    return {};
}

// Answers at once: on the pool while the logs open; the caller then asks again and is parked.
ErrorOr<void> EventLogSession::watch_log(const proto::WatchLogCall& call, proto::WatchLogReply& reply) {
    OpenHandle* log = TRY(find(call.handle(), HandleKind::Log));
    fill_watch_reply(call.newest_record(), call.oldest_record(), TRY(m_service.store())->counts(log->log),
                     reply);
    return {};
}

// A result of zero means that the reply is filled and nothing is parked. A positive one means that
// a commit may call `answer` from its own thread; no timer runs here, so the caller has to call
// take_back_watch once that time is over.
ErrorOr<std::chrono::milliseconds> EventLogSession::park_watch(const proto::WatchLogCall& call,
                                                               proto::WatchLogReply& reply,
                                                               WatchAnswer answer) {
    OpenHandle* log = TRY(find(call.handle(), HandleKind::Log));
    EventStore* store = TRY(m_service.store());
    DWORD newest = call.newest_record();
    DWORD oldest = call.oldest_record();
    // A timeout of 90000 ms becomes 60000, one of 5000 stays, and 0 asks for an answer at once.
    auto wait = std::min(std::chrono::milliseconds(call.timeout_ms()), max_watch);
    std::uint64_t ticket = 0;
    if (wait.count() > 0) {
        // Runs on the commit's thread, perhaps after park_watch has returned, so it captures
        // values and builds its own reply instead of using `reply` or the session.
        ticket = store->park_until_change(
            log->log, newest, oldest, [newest, oldest, answer = std::move(answer)](const LogCounts& counts) {
                proto::WatchLogReply moved;
                fill_watch_reply(newest, oldest, counts, moved);
                answer(moved);
            });
    }
    // The ticket is 0 when no wait was asked for or when the log had already moved; `answer` is
    // not called in either case.
    if (ticket == 0) {
        fill_watch_reply(newest, oldest, store->counts(log->log), reply);
        return std::chrono::milliseconds(0);
    }
    // A commit may have answered before this line runs. The ticket kept here is then spent, which
    // take_back_watch learns when unpark returns false.
    m_parked = ParkedWatch{ticket, log->log, newest, oldest};
    return wait;
}

// Returns true when the watch was still unanswered and now stays so, with the reply filled if one
// was given. On false the reply is untouched: nothing was parked, or the answer is given
// elsewhere. The watch is thus answered by one side, not both.
bool EventLogSession::take_back_watch(proto::WatchLogReply* reply) {
    if (!m_parked)
        return false;
    ParkedWatch parked = std::move(*m_parked);
    // Forgotten before unpark, so a second call, such as the destructor's, finds nothing to take
    // back.
    m_parked.reset();
    // The store is open: the watch was parked there.
    EventStore* store = m_service.store().value();
    if (!store->unpark(parked.ticket))
        return false;
    // The counts are read afresh, so a commit that came just after unpark still shows as a change.
    if (reply)
        fill_watch_reply(parked.newest, parked.oldest, store->counts(parked.log), *reply);
    return true;
}

ErrorOr<void> EventLogSession::message_texts(const proto::MessageTextsCall& call,
                                             proto::MessageTextsReply& reply) {
    OpenHandle* log = TRY(find(call.handle(), HandleKind::Log));
    // A backslash separates keys in a registry path, so the name of a source, a single key, cannot
    // hold one.
    if (!valid_name(call.source()) || call.source().find('\\') != std::string::npos ||
        call.category() > 0xFFFF)
        return win32(ERROR_INVALID_PARAMETER, "source or category");
    TextsRequest request{log->log, call.source(), call.event_id(), static_cast<WORD>(call.category())};
    // Whatever is found goes into the reply; the call itself succeeds even when that is nothing.
    find_message_texts(m_service.m_registry, m_caller, request, reply);
    return {};
}

// Anyone may ask: the names of a computer's accounts are no secret from its users.
ErrorOr<void> EventLogSession::name_user(const proto::NameUserCall& call, proto::NameUserReply& reply) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    // For an unknown id getpwuid_r returns 0 and leaves `found` null, so both are tested. An
    // account entry too long for the 16 KiB buffer also ends as ERROR_NONE_MAPPED.
    if (::getpwuid_r(static_cast<uid_t>(call.uid()), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return win32(ERROR_NONE_MAPPED, "user id");
    // pw_name points into `buffer`, so the name has to be copied into the reply before this
    // returns.
    reply.set_name(found->pw_name);
    reply.set_domain(m_service.m_registry.computer_name());
    return {};
}

} // namespace ntsys::daemon
