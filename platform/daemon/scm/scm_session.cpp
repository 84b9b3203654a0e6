#include "drivers.h"
#include "handle_ids.h"
#include "scm_convert.h"
#include "scm_service.h"
#include "service_process.h"

#include <ntsys/winerror.h>

#include <strings.h>

namespace ntsys::daemon {

namespace {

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
        return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
    }
}

bool is_active_database(const proto::ScmOpenManager& call) {
    return !call.has_database() || ::strcasecmp(call.database().c_str(), SERVICES_ACTIVE_DATABASEA) == 0;
}

} // namespace

ScmSession::~ScmSession() {
    for (auto& [id, handle] : m_handles) {
        if (handle.record)
            m_service.close_service(handle.record);
    }
}

DWORD ScmSession::handle(const proto::ScmCall& call, proto::ScmReply& reply) {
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
        return lookup_name(call.display_name(), reply, &ScmService::display_name_of);
    case proto::ScmCall::kKeyName:
        return lookup_name(call.key_name(), reply, &ScmService::key_name_of);
    case proto::ScmCall::kCloseHandle:
        return close_handle(call.close_handle());
    case proto::ScmCall::kEnumDependents:
        return enum_dependents(call.enum_dependents(), reply);
    case proto::ScmCall::BODY_NOT_SET:
        break;
    }
    return ERROR_INVALID_FUNCTION;
}

DWORD ScmSession::find(std::uint64_t id, ScmObject kind, DWORD right, Handle*& handle) {
    auto found = m_handles.find(id);
    if (found == m_handles.end() || found->second.kind != kind)
        return ERROR_INVALID_HANDLE;
    if ((found->second.granted & right) != right)
        return ERROR_ACCESS_DENIED;
    handle = &found->second;
    return ERROR_SUCCESS;
}

DWORD ScmSession::grant(ScmObject kind, DWORD requested, DWORD& granted) const {
    granted = map_generic_rights(kind, requested);
    if (!m_caller.is_admin() && (granted & ~read_only_rights(kind)) != 0)
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

std::uint64_t ScmSession::add(Handle handle) {
    std::uint64_t id = new_handle_id();
    m_handles.emplace(id, std::move(handle));
    return id;
}

DWORD ScmSession::open_manager(const proto::ScmOpenManager& call, proto::ScmReply& reply) {
    if (!is_active_database(call))
        return ::strcasecmp(call.database().c_str(), "ServicesFailed") == 0 ? ERROR_DATABASE_DOES_NOT_EXIST
                                                                            : ERROR_INVALID_NAME;
    if (m_handles.size() >= max_handles)
        return ERROR_NOT_ENOUGH_MEMORY;
    Handle handle;
    handle.kind = ScmObject::Manager;
    if (DWORD error = grant(ScmObject::Manager, call.access() | SC_MANAGER_CONNECT, handle.granted); error)
        return error;
    reply.mutable_handle()->set_handle(add(std::move(handle)));
    return ERROR_SUCCESS;
}

DWORD ScmSession::open_service(const proto::ScmOpenService& call, proto::ScmReply& reply) {
    Handle* manager = nullptr;
    if (DWORD error = find(call.manager(), ScmObject::Manager, SC_MANAGER_CONNECT, manager); error)
        return error;
    if (call.name().empty() || call.name().size() > 256)
        return ERROR_INVALID_NAME;
    if (m_handles.size() >= max_handles)
        return ERROR_NOT_ENOUGH_MEMORY;
    Handle handle;
    handle.kind = ScmObject::Service;
    if (DWORD error = grant(ScmObject::Service, call.access(), handle.granted); error)
        return error;
    if (m_service.open_service(call.name(), handle.record) != ERROR_SUCCESS) {
        auto driver = find_driver(call.name());
        if (!driver)
            return ERROR_SERVICE_DOES_NOT_EXIST;
        handle.driver = driver->name;
    }
    reply.mutable_handle()->set_handle(add(std::move(handle)));
    return ERROR_SUCCESS;
}

DWORD ScmSession::create_service(const proto::ScmCreateService& call, proto::ScmReply& reply) {
    Handle* manager = nullptr;
    if (DWORD error = find(call.manager(), ScmObject::Manager, SC_MANAGER_CREATE_SERVICE, manager); error)
        return error;
    if (m_handles.size() >= max_handles)
        return ERROR_NOT_ENOUGH_MEMORY;
    Handle handle;
    handle.kind = ScmObject::Service;
    if (DWORD error = grant(ScmObject::Service, call.access(), handle.granted); error)
        return error;
    ServiceConfig config = config_from(call.config());
    config.display_name = call.display_name();
    if (DWORD error = m_service.create_service(call.name(), config, call.wants_tag(), handle.record); error)
        return error;
    reply.mutable_handle()->set_tag(m_service.config_of(handle.record).tag);
    reply.mutable_handle()->set_handle(add(std::move(handle)));
    return ERROR_SUCCESS;
}

DWORD ScmSession::delete_service(const proto::ScmServiceHandle& call) {
    Handle* handle = nullptr;
    if (DWORD error = find(call.handle(), ScmObject::Service, DELETE, handle); error)
        return error;
    return handle->record ? m_service.delete_service(handle->record) : ERROR_ACCESS_DENIED;
}

DWORD ScmSession::start_service(const proto::ScmStartService& call) {
    Handle* handle = nullptr;
    if (DWORD error = find(call.handle(), ScmObject::Service, SERVICE_START, handle); error)
        return error;
    if (!handle->record)
        return ERROR_ACCESS_DENIED;
    if (call.arguments_size() > static_cast<int>(max_argument_count))
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> arguments;
    for (const auto& argument : call.arguments()) {
        if (argument.size() > max_argument_length)
            return ERROR_INVALID_PARAMETER;
        arguments.push_back(argument);
    }
    // Only an administrator's desktop is handed to a service, and only the variables that make one.
    std::vector<std::string> display;
    if (m_caller.is_admin()) {
        for (const auto& entry : call.display()) {
            if (!is_display_variable(entry) || entry.size() > max_argument_length ||
                entry.find('\0') != std::string::npos || display.size() >= 4)
                return ERROR_INVALID_PARAMETER;
            display.push_back(entry);
        }
    }
    // The copy: the handle may go while the start waits, if the client closes its connection.
    RecordPtr record = handle->record;
    return m_service.start_service(record, arguments, display);
}

DWORD ScmSession::control_service(const proto::ScmControlService& call, proto::ScmReply& reply) {
    Handle* handle = nullptr;
    if (DWORD error = find(call.handle(), ScmObject::Service, 0, handle); error)
        return error;
    DWORD right = right_for_control(call.control());
    if (right == 0)
        return call.control() == SERVICE_CONTROL_SHUTDOWN ? ERROR_INVALID_SERVICE_CONTROL
                                                          : ERROR_INVALID_PARAMETER;
    if ((handle->granted & right) != right)
        return ERROR_ACCESS_DENIED;
    SERVICE_STATUS status{};
    DWORD error = ERROR_SUCCESS;
    if (handle->record) {
        RecordPtr record = handle->record;
        error = m_service.control_service(record, call.control(), status);
    } else if (auto driver = find_driver(handle->driver)) {
        status = driver->status;
        error = call.control() == SERVICE_CONTROL_INTERROGATE ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
    } else {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    fill_status(*reply.mutable_status(), status);
    return error;
}

// What a service handle stands for now: the service's state (and configuration), or the driver's.
DWORD ScmSession::describe(const Handle& handle, SERVICE_STATUS& status, ServiceConfig* config) {
    if (handle.record) {
        status = m_service.status_of(handle.record);
        if (config)
            *config = m_service.config_of(handle.record);
        return ERROR_SUCCESS;
    }
    auto driver = find_driver(handle.driver);
    if (!driver)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    status = driver->status;
    if (config)
        *config = driver->config;
    return ERROR_SUCCESS;
}

DWORD ScmSession::query_status(const proto::ScmServiceHandle& call, proto::ScmReply& reply) {
    Handle* handle = nullptr;
    if (DWORD error = find(call.handle(), ScmObject::Service, SERVICE_QUERY_STATUS, handle); error)
        return error;
    SERVICE_STATUS status{};
    if (DWORD error = describe(*handle, status, nullptr); error)
        return error;
    fill_status(*reply.mutable_status(), status);
    return ERROR_SUCCESS;
}

DWORD ScmSession::query_config(const proto::ScmServiceHandle& call, proto::ScmReply& reply) {
    Handle* handle = nullptr;
    if (DWORD error = find(call.handle(), ScmObject::Service, SERVICE_QUERY_CONFIG, handle); error)
        return error;
    SERVICE_STATUS status{};
    ServiceConfig config;
    if (DWORD error = describe(*handle, status, &config); error)
        return error;
    fill_config(*reply.mutable_config(), config);
    return ERROR_SUCCESS;
}

DWORD ScmSession::enum_services(const proto::ScmEnumServices& call, proto::ScmReply& reply) {
    Handle* manager = nullptr;
    if (DWORD error = find(call.manager(), ScmObject::Manager, SC_MANAGER_ENUMERATE_SERVICE, manager); error)
        return error;
    if ((call.service_type() & (SERVICE_DRIVER | SERVICE_WIN32)) == 0 ||
        (call.service_type() & ~(SERVICE_TYPE_ALL)) != 0 || call.service_state() == 0 ||
        call.service_state() > SERVICE_STATE_ALL)
        return ERROR_INVALID_PARAMETER;
    if (call.record_size() == 0 || call.record_size() > 1024)
        return ERROR_INVALID_PARAMETER;
    EnumRequest request{call.service_type(), call.service_state(), call.resume_index(), call.buffer_size(),
                        call.record_size()};
    m_service.enumerate(request, *reply.mutable_services());
    return ERROR_SUCCESS;
}

DWORD ScmSession::enum_dependents(const proto::ScmEnumDependents& call, proto::ScmReply& reply) {
    Handle* handle = nullptr;
    if (DWORD error = find(call.handle(), ScmObject::Service, SERVICE_ENUMERATE_DEPENDENTS, handle); error)
        return error;
    if (call.service_state() == 0 || call.service_state() > SERVICE_STATE_ALL || call.record_size() == 0 ||
        call.record_size() > 1024)
        return ERROR_INVALID_PARAMETER;
    auto* services = reply.mutable_services();
    // Drivers have no dependents among services.
    if (handle->record) {
        EnumRequest request{SERVICE_WIN32, call.service_state(), 0, call.buffer_size(), call.record_size()};
        m_service.enumerate_dependents(handle->record, request, *services);
    }
    return ERROR_SUCCESS;
}

DWORD ScmSession::change_config(const proto::ScmChangeConfig& call, proto::ScmReply& reply) {
    Handle* handle = nullptr;
    if (DWORD error = find(call.handle(), ScmObject::Service, SERVICE_CHANGE_CONFIG, handle); error)
        return error;
    if (!handle->record)
        return ERROR_ACCESS_DENIED;
    ConfigChange change;
    change.config = config_from(call.config());
    change.service_type = call.has_service_type();
    change.start_type = call.has_start_type();
    change.error_control = call.has_error_control();
    change.binary_path = call.has_binary_path();
    change.load_order_group = call.has_load_order_group();
    change.dependencies = call.has_dependencies();
    change.start_name = call.has_start_name();
    change.display_name = call.has_display_name();
    change.tag = call.wants_tag();
    DWORD tag = 0;
    if (DWORD error = m_service.change_config(handle->record, change, tag); error)
        return error;
    reply.mutable_handle()->set_tag(tag);
    return ERROR_SUCCESS;
}

DWORD ScmSession::lookup_name(const proto::ScmLookupName& call, proto::ScmReply& reply, NameLookup lookup) {
    Handle* manager = nullptr;
    if (DWORD error = find(call.manager(), ScmObject::Manager, 0, manager); error)
        return error;
    std::string name;
    if (DWORD error = (m_service.*lookup)(call.name(), name); error)
        return error;
    reply.mutable_name()->set_name(name);
    return ERROR_SUCCESS;
}

DWORD ScmSession::close_handle(const proto::ScmServiceHandle& call) {
    auto found = m_handles.find(call.handle());
    if (found == m_handles.end())
        return ERROR_INVALID_HANDLE;
    RecordPtr record = found->second.record;
    m_handles.erase(found);
    if (record)
        m_service.close_service(record);
    return ERROR_SUCCESS;
}

} // namespace ntsys::daemon
