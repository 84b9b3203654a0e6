// One connection's event log handles and the calls made through them.
#include "eventlog_session.h"

#include "eventlog_service.h"

#include "event_store.h"
#include "group_committer.h"
#include "handle_ids.h"
#include "log_settings.h"
#include "subsystems.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <strings.h>

namespace ntsys::daemon {

namespace {

constexpr size_t max_name_size = 256;
constexpr int max_strings = 256;
constexpr DWORD max_record_size = 256 * 1024;
constexpr size_t max_handles = 4096;

bool valid_name(const std::string& name) {
    return !name.empty() && name.size() <= max_name_size && name.find('\0') == std::string::npos;
}

bool same_log(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

} // namespace

DWORD EventLogSession::handle(const proto::EventLogCall& call, proto::EventLogReply& reply) {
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
    case proto::EventLogCall::BODY_NOT_SET:
        break;
    }
    return ERROR_INVALID_FUNCTION;
}

DWORD EventLogSession::add_handle(OpenHandle handle, proto::EventHandleReply& reply) {
    if (m_handles.size() >= max_handles)
        return ERROR_NOT_ENOUGH_MEMORY;
    std::uint64_t id = new_handle_id();
    reply.set_handle(id);
    reply.set_log_name(handle.log);
    m_handles.emplace(id, std::move(handle));
    return ERROR_SUCCESS;
}

EventLogSession::OpenHandle* EventLogSession::find(std::uint64_t id, HandleKind kind) {
    auto found = m_handles.find(id);
    return found == m_handles.end() || found->second.kind != kind ? nullptr : &found->second;
}

DWORD EventLogSession::register_source(const proto::RegisterSourceCall& call,
                                       proto::EventHandleReply& reply) {
    if (!valid_name(call.source()))
        return ERROR_INVALID_PARAMETER;
    std::string log = m_service.m_settings->log_of_source(call.source());
    // Anyone may write to the Application log; the other logs are the administrators'.
    if (!m_caller.is_admin() && !same_log(log, "Application"))
        return ERROR_ACCESS_DENIED;
    return add_handle({HandleKind::Source, log, call.source(), std::nullopt}, reply);
}

DWORD EventLogSession::open_log(const proto::OpenLogCall& call, proto::EventHandleReply& reply) {
    if (!valid_name(call.name()))
        return ERROR_INVALID_PARAMETER;
    std::string log = m_service.m_settings->log_named(call.name());
    // The Security log records what users did; only administrators read it.
    if (!m_caller.is_admin() && same_log(log, "Security"))
        return ERROR_ACCESS_DENIED;
    return add_handle({HandleKind::Log, std::move(log), {}, std::nullopt}, reply);
}

DWORD EventLogSession::close_handle(const proto::CloseEventHandleCall& call) {
    return m_handles.erase(call.handle()) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

DWORD EventLogSession::report_event(const proto::ReportEventCall& call, proto::ReportEventReply& reply) {
    OpenHandle* source = find(call.handle(), HandleKind::Source);
    if (!source)
        return ERROR_INVALID_HANDLE;
    if (call.type() > 0xFFFF || call.category() > 0xFFFF || call.strings_size() > max_strings)
        return ERROR_INVALID_PARAMETER;
    StoredEntry entry;
    entry.log = source->log;
    entry.source = source->source;
    entry.type = static_cast<WORD>(call.type());
    entry.category = static_cast<WORD>(call.category());
    entry.event_id = call.event_id();
    entry.time_generated = call.time_generated();
    entry.data = call.data();
    entry.user = m_caller.uid;
    entry.computer = m_service.m_subsystems.registry().computer_name();
    for (const auto& text : call.strings()) {
        if (text.find('\0') != std::string::npos)
            return ERROR_INVALID_PARAMETER;
        entry.strings.push_back(text);
    }
    if (record_size(entry) > max_record_size)
        return ERROR_INVALID_PARAMETER;
    auto record = m_service.m_committer->write(std::move(entry));
    if (record.is_error())
        return record.error().win32_code();
    reply.set_record_number(record.value());
    return ERROR_SUCCESS;
}

DWORD EventLogSession::log_info(const proto::LogInfoCall& call, proto::LogInfoReply& reply) {
    OpenHandle* log = find(call.handle(), HandleKind::Log);
    if (!log)
        return ERROR_INVALID_HANDLE;
    LogCounts counts = m_service.m_store->counts(log->log);
    reply.set_record_count(counts.count);
    reply.set_oldest_record(counts.oldest);
    return ERROR_SUCCESS;
}

} // namespace ntsys::daemon
