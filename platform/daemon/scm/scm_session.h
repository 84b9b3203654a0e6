// One client's view of the service control manager: the manager and service handles it opened.
// Handles close with the connection.
#pragma once

#include "core/error.h"
#include "daemon/base/caller.h"
#include "daemon/base/session_handles.h"
#include "daemon/scm/access_rights.h"
#include "daemon/scm/service_record.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ntsys::daemon {

class ScmService;
class ServiceDatabase;
class ServiceLauncher;
class ServiceSupervisor;
struct DriverEntry;

class ScmSession {
  public:
    ~ScmSession();
    ScmSession(const ScmSession&) = delete;
    ScmSession& operator=(const ScmSession&) = delete;

    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::ScmCall& call, proto::ScmReply& reply);

  private:
    friend class ScmService;
    ScmSession(ServiceDatabase& database, ServiceLauncher& launcher, ServiceSupervisor& supervisor,
               const Caller& caller)
        : m_database(database), m_launcher(launcher), m_supervisor(supervisor), m_caller(caller) {}

    struct Handle {
        ScmObject kind = ScmObject::Manager;
        DWORD granted = 0;                     // The rights it was opened with.
        std::shared_ptr<ServiceRecord> record; // The service, for a service handle.
        std::string driver;                    // The driver's name, for a handle to a driver.
    };

    // Every call returns its error as a value; handle() turns it into the reply's code.
    ErrorOr<void> carry_out(const proto::ScmCall& call, proto::ScmReply& reply);
    ErrorOr<void> open_manager(const proto::ScmOpenManager& call, proto::ScmReply& reply);
    ErrorOr<void> open_service(const proto::ScmOpenService& call, proto::ScmReply& reply);
    ErrorOr<void> create_service(const proto::ScmCreateService& call, proto::ScmReply& reply);
    ErrorOr<void> delete_service(const proto::ScmServiceHandle& call);
    ErrorOr<void> start_service(const proto::ScmStartService& call);
    ErrorOr<void> control_service(const proto::ScmControlService& call, proto::ScmReply& reply);
    ErrorOr<void> query_status(const proto::ScmServiceHandle& call, proto::ScmReply& reply);
    ErrorOr<void> query_config(const proto::ScmServiceHandle& call, proto::ScmReply& reply);
    ErrorOr<void> enum_services(const proto::ScmEnumServices& call, proto::ScmReply& reply);
    ErrorOr<void> enum_dependents(const proto::ScmEnumDependents& call, proto::ScmReply& reply);
    ErrorOr<void> change_config(const proto::ScmChangeConfig& call, proto::ScmReply& reply);
    ErrorOr<void> change_config2(const proto::ScmChangeConfig2& call);
    ErrorOr<void> wait_status(const proto::ScmWaitStatus& call, proto::ScmReply& reply);
    ErrorOr<void> query_config2(const proto::ScmQueryConfig2& call, proto::ScmReply& reply);
    // GetServiceDisplayNameA and GetServiceKeyNameA: the same call, looking up in either direction.
    using NameLookup = ErrorOr<std::string> (ServiceDatabase::*)(const std::string&);
    ErrorOr<void> lookup_name(const proto::ScmLookupName& call, proto::ScmReply& reply, NameLookup lookup);
    ErrorOr<void> close_handle(const proto::ScmServiceHandle& call);
    ErrorOr<void> preview_opens(const proto::ScmPreviewOpens& call, proto::ScmReply& reply);

    // What a service handle stands for now: the service's state and configuration, or the driver's.
    struct Described {
        SERVICE_STATUS status{};
        ServiceConfig config;
    };
    ErrorOr<Described> describe(const Handle& handle);
    // A service handle as opening the service with the access gives it (its record counted open).
    ErrorOr<Handle> service_handle(const std::string& name, DWORD access);
    // The handle if it is this session's, of that kind, and holds the right (0: no right needed).
    ErrorOr<Handle*> find(std::uint64_t id, ScmObject kind, DWORD right);
    // The service a handle stands for; a driver's handle cannot change the driver.
    static ErrorOr<std::shared_ptr<ServiceRecord>> service_of(const Handle& handle);
    // The rights the caller is granted; read-only callers get only the read rights.
    ErrorOr<DWORD> grant(ScmObject kind, DWORD requested) const;

    ServiceDatabase& m_database; // The manager's parts, shared by every session.
    ServiceLauncher& m_launcher;
    ServiceSupervisor& m_supervisor;
    Caller m_caller; // Who this connection belongs to.
    SessionHandles<Handle> m_handles{handle_caps::services,
                                     "service manager handle"}; // What each stands for.
};

} // namespace ntsys::daemon
