// ChangeServiceConfig2A and QueryServiceConfig2A: the failure actions of any service, and how an
// ordinary program runs as one (an ntsys level).
#include "daemon/scm/scm_convert.h"
#include "daemon/scm/scm_session.h"
#include "daemon/scm/service_database.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

namespace {

// Copies the settings as they were sent, checking none of them. A line or rate limit of 0 is kept
// as 0, and fill_config2 reads that as the default.
ProgramSettings program_from(const proto::ScmProgram& program) {
    ProgramSettings settings;
    settings.kind = program.kind();
    settings.working_folder = program.working_folder();
    settings.environment.assign(program.environment().begin(), program.environment().end());
    settings.line_limit = program.line_limit();
    settings.rate_limit = program.rate_limit();
    settings.open_files = program.open_files();
    return settings;
}

// Keeps the actions in the order sent, which matters: after_failure picks by the failure count and
// repeats the last one. With three actions, the second failure takes actions[1], and the fifth
// takes min(5, 3) = 3, so actions[2].
FailureActions failure_from(const proto::ScmFailureActions& failure) {
    FailureActions actions;
    actions.reset_seconds = failure.reset_period();
    for (const auto& action : failure.actions())
        actions.actions.push_back({action.type(), action.delay()});
    return actions;
}

} // namespace

// Any level other than SERVICE_CONFIG_FAILURE_ACTIONS is answered with the program settings, so
// the caller must have refused unknown levels already, as query_config2 does.
void fill_config2(proto::ScmConfig2& out, const ServiceConfig& config, DWORD level) {
    if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
        auto* failure = out.mutable_failure_actions();
        failure->set_reset_period(config.failure->reset_seconds);
        for (const auto& action : config.failure->actions) {
            auto* entry = failure->add_actions();
            entry->set_type(action.type);
            entry->set_delay(action.delay_ms);
        }
        return;
    }
    const ProgramSettings& settings = config.program;
    auto* program = out.mutable_program();
    program->set_kind(settings.kind);
    program->set_working_folder(settings.working_folder);
    for (const auto& entry : settings.environment)
        program->add_environment(entry);
    // A stored 0 goes out as the default number, so a caller that reads the settings and writes
    // them back stores that number in place of the 0.
    program->set_line_limit(settings.line_limit ? settings.line_limit : default_line_limit);
    program->set_rate_limit(settings.rate_limit ? settings.rate_limit : default_rate_limit);
    program->set_open_files(settings.open_files);
}

// The part set in the message picks the level, and only that member of the change is filled in.
ErrorOr<void> ScmSession::change_config2(const proto::ScmChangeConfig2& call) {
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, SERVICE_CHANGE_CONFIG));
    RecordPtr record = TRY(service_of(*handle));
    ConfigChange change;
    const auto& info = call.config();
    if (info.has_failure_actions()) {
        // Checked before the conversion, so an oversized list is refused whole, not cut short. The
        // cast is there because actions_size() is signed.
        if (info.failure_actions().actions_size() > static_cast<int>(max_failure_actions))
            return Error::from_win32(ERROR_INVALID_PARAMETER, "failure actions");
        change.failure = failure_from(info.failure_actions());
    } else if (info.has_program()) {
        change.program = program_from(info.program());
    } else {
        return Error::from_win32(ERROR_INVALID_LEVEL, "configuration level");
    }
    TRY(m_database.change_config(record, change));
    return {};
}

ErrorOr<void> ScmSession::query_config2(const proto::ScmQueryConfig2& call, proto::ScmReply& reply) {
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, SERVICE_QUERY_CONFIG));
    // Refused here because fill_config2 would take an unknown level for the program settings.
    if (call.level() != SERVICE_CONFIG_FAILURE_ACTIONS && call.level() != NTSYS_SERVICE_CONFIG_PROGRAM)
        return Error::from_win32(ERROR_INVALID_LEVEL, "configuration level");
    fill_config2(*reply.mutable_config2(), TRY(describe(*handle)).config, call.level());
    return {};
}

// Waiting for a state instead of asking again and again; bounded, so a connection's thread is
// never held long.
ErrorOr<void> ScmSession::wait_status(const proto::ScmWaitStatus& call, proto::ScmReply& reply) {
    constexpr DWORD max_wait_ms = 5000;
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, SERVICE_QUERY_STATUS));
    RecordPtr record = TRY(service_of(*handle));
    // A time over the limit is refused, not shortened: 5000 ms passes and 5001 fails. A caller
    // that wants to wait longer has to call again. The state must lie between SERVICE_STOPPED (1)
    // and SERVICE_PAUSED (7), so 0 is refused too.
    if (call.state() < SERVICE_STOPPED || call.state() > SERVICE_PAUSED || call.timeout_ms() > max_wait_ms)
        return Error::from_win32(ERROR_INVALID_PARAMETER, "state or time to wait");
    bool reached = false;
    SERVICE_STATUS status = m_supervisor.wait_for_state(
        record, call.state(), std::chrono::milliseconds(call.timeout_ms()), reached);
    // Filled in before the outcome is looked at, so the reply holds the status even when the wait
    // ends in WAIT_TIMEOUT.
    fill_status(*reply.mutable_status(), status);
    if (!reached)
        return Error::from_win32(WAIT_TIMEOUT, "wait for the service's state");
    return {};
}

} // namespace ntsys::daemon
