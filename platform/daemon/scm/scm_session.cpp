#include "daemon/scm/scm_session.h"

#include "daemon/base/handle_ids.h"
#include "daemon/scm/bridged_caller.h"
#include "daemon/scm/drivers.h"
#include "daemon/scm/scm_convert.h"
#include "daemon/scm/service_database.h"
#include "daemon/scm/service_launcher.h"
#include "daemon/scm/service_process.h"
#include "daemon/scm/service_supervisor.h"

#include <ntsys/winerror.h>

#include <strings.h>

namespace ntsys::daemon {

namespace {

// Bounds on what a client can send with a start; the length limit also applies to each desktop
// variable.
constexpr size_t max_argument_count = 256;
constexpr size_t max_argument_length = 4096;

// The right a control code needs, or 0 for a code that is not one.
DWORD right_for_control(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
        return SERVICE_INTERROGATE;
    default:
        // Codes 128 to 255 are the user-defined range: 200 needs SERVICE_USER_DEFINED_CONTROL,
        // while 127 gives 0. Shutdown also ends up here and gives 0, so a client cannot send it.
        return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
    }
}

Error win32(DWORD code, const char* context) {
    return Error::from_win32(code, context);
}

// A call that names no database means the active one.
bool is_active_database(const proto::ScmOpenManager& call) {
    return !call.has_database() || ::strcasecmp(call.database().c_str(), SERVICES_ACTIVE_DATABASEA) == 0;
}

} // namespace

// Gives back the database's count for each service handle the client left open. Manager and driver
// handles have no record and hold nothing to return.
ScmSession::~ScmSession() {
    for (auto& [id, handle] : m_handles) {
        if (handle.record)
            m_database.close_service(handle.record);
    }
}

// An error code does not mean an empty reply: control_service fills in the status even when the
// control fails.
DWORD ScmSession::handle(const proto::ScmCall& call, proto::ScmReply& reply) {
    return win32_code_of(carry_out(call, reply));
}

ErrorOr<void> ScmSession::carry_out(const proto::ScmCall& call, proto::ScmReply& reply) {
    switch (call.body_case()) {
    case proto::ScmCall::kOpenManager:
        return open_manager(call.open_manager(), reply);
    case proto::ScmCall::kOpenService:
        return open_service(call.open_service(), reply);
    case proto::ScmCall::kCreateService:
        return create_service(call.create_service(), reply);
    case proto::ScmCall::kDeleteService:
        return delete_service(call.delete_service());
    case proto::ScmCall::kStartService:
        return start_service(call.start_service());
    case proto::ScmCall::kControlService:
        return control_service(call.control_service(), reply);
    case proto::ScmCall::kQueryStatus:
        return query_status(call.query_status(), reply);
    case proto::ScmCall::kQueryConfig:
        return query_config(call.query_config(), reply);
    case proto::ScmCall::kEnumServices:
        return enum_services(call.enum_services(), reply);
    case proto::ScmCall::kChangeConfig:
        return change_config(call.change_config(), reply);
    case proto::ScmCall::kDisplayName:
        return lookup_name(call.display_name(), reply, &ServiceDatabase::display_name_of);
    case proto::ScmCall::kKeyName:
        return lookup_name(call.key_name(), reply, &ServiceDatabase::key_name_of);
    case proto::ScmCall::kCloseHandle:
        return close_handle(call.close_handle());
    case proto::ScmCall::kEnumDependents:
        return enum_dependents(call.enum_dependents(), reply);
    case proto::ScmCall::kChangeConfig2:
        return change_config2(call.change_config2());
    case proto::ScmCall::kQueryConfig2:
        return query_config2(call.query_config2(), reply);
    case proto::ScmCall::kWaitStatus:
        return wait_status(call.wait_status(), reply);
    case proto::ScmCall::kPreviewOpens:
        return preview_opens(call.preview_opens(), reply);
    case proto::ScmCall::BODY_NOT_SET:
        break;
    }
    return win32(ERROR_INVALID_FUNCTION, "service manager call");
}

ErrorOr<ScmSession::Handle*> ScmSession::find(std::uint64_t id, ScmObject kind, DWORD right) {
    Handle* found = m_handles.find(id);
    if (!found || found->kind != kind)
        return m_handles.invalid();
    if ((found->granted & right) != right)
        return win32(ERROR_ACCESS_DENIED, "right of the handle");
    return found;
}

// A missing record marks a driver's handle, because find has already ruled out manager handles.
ErrorOr<RecordPtr> ScmSession::service_of(const Handle& handle) {
    if (!handle.record)
        return win32(ERROR_ACCESS_DENIED, "driver");
    return handle.record;
}

// Generic rights are mapped to specific ones first, so the read-only test sees what they really
// stand for. For a caller who is not an administrator, a single bit beyond the read-only rights
// refuses the whole request; it is not trimmed down to what is allowed.
ErrorOr<DWORD> ScmSession::grant(ScmObject kind, DWORD requested) const {
    DWORD granted = map_generic_rights(kind, requested);
    if (!m_caller.is_admin() && (granted & ~read_only_rights(kind)) != 0)
        return win32(ERROR_ACCESS_DENIED, "rights requested");
    return granted;
}

ErrorOr<void> ScmSession::open_manager(const proto::ScmOpenManager& call, proto::ScmReply& reply) {
    if (!is_active_database(call))
        return win32(::strcasecmp(call.database().c_str(), "ServicesFailed") == 0
                         ? ERROR_DATABASE_DOES_NOT_EXIST
                         : ERROR_INVALID_NAME,
                     "service database");
    TRY(m_handles.room());
    Handle handle;
    handle.kind = ScmObject::Manager;
    handle.granted = TRY(grant(ScmObject::Manager, call.access() | SC_MANAGER_CONNECT));
    reply.mutable_handle()->set_handle(TRY(m_handles.add(std::move(handle))));
    return {};
}

ErrorOr<ScmSession::Handle> ScmSession::service_handle(const std::string& name, DWORD access) {
    if (name.empty() || name.size() > 256)
        return win32(ERROR_INVALID_NAME, "service name");
    Handle handle;
    handle.kind = ScmObject::Service;
    handle.granted = TRY(grant(ScmObject::Service, access));
    if (auto record = m_database.open_service(name); !record.is_error()) {
        handle.record = record.release_value();
    } else if (auto driver = find_driver(name)) {
        handle.driver = driver->name;
    } else {
        return record.error();
    }
    return handle;
}

ErrorOr<void> ScmSession::open_service(const proto::ScmOpenService& call, proto::ScmReply& reply) {
    TRY(find(call.manager(), ScmObject::Manager, SC_MANAGER_CONNECT));
    TRY(m_handles.room());
    Handle handle = TRY(service_handle(call.name(), call.access()));
    reply.mutable_handle()->set_handle(TRY(m_handles.add(std::move(handle))));
    return {};
}

ErrorOr<void> ScmSession::create_service(const proto::ScmCreateService& call, proto::ScmReply& reply) {
    TRY(find(call.manager(), ScmObject::Manager, SC_MANAGER_CREATE_SERVICE));
    TRY(m_handles.room());
    Handle handle;
    handle.kind = ScmObject::Service;
    handle.granted = TRY(grant(ScmObject::Service, call.access()));
    ServiceConfig config = config_from(call.config());
    config.display_name = call.display_name();
    handle.record = TRY(m_database.create_service(call.name(), config, call.wants_tag()));
    reply.mutable_handle()->set_tag(m_database.config_of(handle.record).tag);
    reply.mutable_handle()->set_handle(TRY(m_handles.add(std::move(handle))));
    return {};
}

ErrorOr<void> ScmSession::delete_service(const proto::ScmServiceHandle& call) {
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, DELETE));
    // Only the deletion is requested here; the handle stays in m_handles and still has to be
    // closed.
    return m_database.delete_service(TRY(service_of(*handle)));
}

ErrorOr<void> ScmSession::start_service(const proto::ScmStartService& call) {
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, SERVICE_START));
    // The copy: the handle may go while the start waits, if the client closes its connection.
    RecordPtr record = TRY(service_of(*handle));
    if (call.arguments_size() > static_cast<int>(max_argument_count))
        return win32(ERROR_INVALID_PARAMETER, "start arguments");
    std::vector<std::string> arguments;
    for (const auto& argument : call.arguments()) {
        if (argument.size() > max_argument_length)
            return win32(ERROR_INVALID_PARAMETER, "start argument");
        arguments.push_back(argument);
    }
    // Only an administrator's desktop is handed to a service, and only the variables that make one.
    // A start from another computer names that computer's desktop: the service gets this one's.
    std::vector<std::string> display;
    if (m_caller.is_admin() && call.display_size() > 0 && !came_through_bridge(m_caller.pid)) {
        for (const auto& entry : call.display()) {
            if (!is_display_variable(entry) || entry.size() > max_argument_length ||
                entry.find('\0') != std::string::npos || display.size() >= 4)
                return win32(ERROR_INVALID_PARAMETER, "desktop variable");
            display.push_back(entry);
        }
    }
    return m_launcher.start_service(record, arguments, display);
}

ErrorOr<void> ScmSession::control_service(const proto::ScmControlService& call, proto::ScmReply& reply) {
    // Asks for no right yet, because the one needed depends on the control code and is checked
    // below.
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, 0));
    DWORD right = right_for_control(call.control());
    // Shutdown is a real control code that clients may not send, so it gets a different error from
    // a number that is no control at all. Both are refused before the handle's rights are looked
    // at.
    if (right == 0)
        return win32(call.control() == SERVICE_CONTROL_SHUTDOWN ? ERROR_INVALID_SERVICE_CONTROL
                                                                : ERROR_INVALID_PARAMETER,
                     "control code");
    if ((handle->granted & right) != right)
        return win32(ERROR_ACCESS_DENIED, "right of the handle");
    // The reply carries the state after the control, whether the control succeeded or not.
    SERVICE_STATUS status{};
    ErrorOr<void> controlled;
    if (handle->record) {
        RecordPtr record = handle->record;
        controlled = m_supervisor.control_service(record, call.control(), status);
    } else if (auto driver = find_driver(handle->driver)) {
        status = driver->status;
        // A driver answers only interrogate. For another valid control, the error is kept in
        // controlled rather than returned, so the driver's status still reaches the reply.
        if (call.control() != SERVICE_CONTROL_INTERROGATE)
            controlled = win32(ERROR_INVALID_SERVICE_CONTROL, "driver control");
    } else {
        // The driver was there when the handle was opened but is no longer listed, so there is no
        // status to send.
        return win32(ERROR_SERVICE_DOES_NOT_EXIST, "driver");
    }
    fill_status(*reply.mutable_status(), status);
    return controlled;
}

// Looks the state up afresh on each call. For a service, status and configuration come from two
// separate calls, so a change in between can show in one and not the other. A driver that has gone
// since the handle was opened gives an error.
ErrorOr<ScmSession::Described> ScmSession::describe(const Handle& handle) {
    if (handle.record)
        return Described{m_supervisor.status_of(handle.record), m_database.config_of(handle.record)};
    auto driver = find_driver(handle.driver);
    if (!driver)
        return win32(ERROR_SERVICE_DOES_NOT_EXIST, "driver");
    return Described{driver->status, driver->config};
}

ErrorOr<void> ScmSession::query_status(const proto::ScmServiceHandle& call, proto::ScmReply& reply) {
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, SERVICE_QUERY_STATUS));
    fill_status(*reply.mutable_status(), TRY(describe(*handle)).status);
    if (handle->record)
        reply.mutable_status()->set_status_text(m_supervisor.status_text_of(handle->record));
    return {};
}

ErrorOr<void> ScmSession::query_config(const proto::ScmServiceHandle& call, proto::ScmReply& reply) {
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, SERVICE_QUERY_CONFIG));
    fill_config(*reply.mutable_config(), TRY(describe(*handle)).config);
    return {};
}

ErrorOr<void> ScmSession::enum_services(const proto::ScmEnumServices& call, proto::ScmReply& reply) {
    TRY(find(call.manager(), ScmObject::Manager, SC_MANAGER_ENUMERATE_SERVICE));
    // The type must name at least one driver or Win32 kind and contain no bit outside
    // SERVICE_TYPE_ALL. The state must be 1 to 3: active, inactive or both.
    if ((call.service_type() & (SERVICE_DRIVER | SERVICE_WIN32)) == 0 ||
        (call.service_type() & ~(SERVICE_TYPE_ALL)) != 0 || call.service_state() == 0 ||
        call.service_state() > SERVICE_STATE_ALL)
        return win32(ERROR_INVALID_PARAMETER, "enumeration filter");
    if (call.record_size() == 0 || call.record_size() > 1024)
        return win32(ERROR_INVALID_PARAMETER, "enumeration record size");
    EnumRequest request{call.service_type(), call.service_state(), call.resume_index(), call.buffer_size(),
                        call.record_size()};
    m_database.enumerate(request, *reply.mutable_services());
    return {};
}

ErrorOr<void> ScmSession::enum_dependents(const proto::ScmEnumDependents& call, proto::ScmReply& reply) {
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, SERVICE_ENUMERATE_DEPENDENTS));
    if (call.service_state() == 0 || call.service_state() > SERVICE_STATE_ALL || call.record_size() == 0 ||
        call.record_size() > 1024)
        return win32(ERROR_INVALID_PARAMETER, "enumeration filter");
    // Creates the list in the reply even for a driver, so the client receives an empty list and
    // not a reply without one.
    auto* services = reply.mutable_services();
    // Drivers have no dependents among services.
    if (handle->record) {
        // This call has no resume index, so the listing starts at 0 each time.
        EnumRequest request{SERVICE_WIN32, call.service_state(), 0, call.buffer_size(), call.record_size()};
        m_database.enumerate_dependents(handle->record, request, *services);
    }
    return {};
}

ErrorOr<void> ScmSession::change_config(const proto::ScmChangeConfig& call, proto::ScmReply& reply) {
    Handle* handle = TRY(find(call.handle(), ScmObject::Service, SERVICE_CHANGE_CONFIG));
    RecordPtr record = TRY(service_of(*handle));
    // A field the client did not send stays unset in the change, which keeps "leave as it is"
    // apart from an explicit zero or empty string.
    ConfigChange change;
    if (call.has_service_type())
        change.service_type = call.service_type();
    if (call.has_start_type())
        change.start_type = call.start_type();
    if (call.has_error_control())
        change.error_control = call.error_control();
    if (call.has_binary_path())
        change.binary_path = call.binary_path();
    if (call.has_load_order_group())
        change.load_order_group = call.load_order_group();
    // Repeated fields cannot tell absent from empty, so the names sit in a message of their own:
    // present with no names sets an empty list, absent leaves the dependencies out of the change.
    if (call.has_dependencies())
        change.dependencies.emplace(call.dependencies().names().begin(), call.dependencies().names().end());
    if (call.has_start_name())
        change.start_name = call.start_name();
    if (call.has_display_name())
        change.display_name = call.display_name();
    change.wants_tag = call.wants_tag();
    // Only the tag is filled in; no new handle is opened, so the handle field stays unset.
    reply.mutable_handle()->set_tag(TRY(m_database.change_config(record, change)));
    return {};
}

ErrorOr<void> ScmSession::lookup_name(const proto::ScmLookupName& call, proto::ScmReply& reply,
                                      NameLookup lookup) {
    // Any open manager handle will do; no particular right is required.
    TRY(find(call.manager(), ScmObject::Manager, 0));
    reply.mutable_name()->set_name(TRY((m_database.*lookup)(call.name())));
    return {};
}

ErrorOr<void> ScmSession::close_handle(const proto::ScmServiceHandle& call) {
    RecordPtr record = TRY(m_handles.take(call.handle())).record;
    if (record)
        m_database.close_service(record);
    return {};
}

} // namespace ntsys::daemon
