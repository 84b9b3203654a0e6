// The daemon's service control manager, in three parts that share one lock (scm_lock.h): the
// service database (configuration, kept in memory and written through to the registry), the
// launcher (starting services) and the supervisor (watching their processes, controls, stopping);
// and one session per connection.
#pragma once

#include "error.h"
#include "ntsys.pb.h"
#include "options.h"
#include "scm_events.h"
#include "scm_lock.h"
#include "scm_session.h"
#include "service_database.h"
#include "service_launcher.h"
#include "service_supervisor.h"

#include <memory>

namespace ntsys::daemon {

class Subsystems;

class ScmService {
  public:
    static ErrorOr<std::unique_ptr<ScmService>> try_create(const Options& options, Subsystems& subsystems);
    ~ScmService();

    std::unique_ptr<ScmSession> open_session(const Caller& caller);
    // Starts the automatic services, on a thread of their own.
    void daemon_started() { m_launcher.start_automatic(); }
    // Ends every running service: shutdown or stop control, then SIGTERM and SIGKILL after grace times.
    void daemon_stopping();

    // The operations behind the API; errors carry Win32 codes. Records come from open_service or
    // create_service, which count the handle, and go back through close_service.
    ErrorOr<RecordPtr> open_service(const std::string& name) { return m_database.open_service(name); }
    void close_service(const RecordPtr& record) { m_database.close_service(record); }
    ErrorOr<RecordPtr> create_service(const std::string& name, const ServiceConfig& config, bool wants_tag) {
        return m_database.create_service(name, config, wants_tag);
    }
    ErrorOr<void> delete_service(const RecordPtr& record) { return m_database.delete_service(record); }
    // The result is the service's tag after the change.
    ErrorOr<DWORD> change_config(const RecordPtr& record, const ConfigChange& change) {
        return m_database.change_config(record, change);
    }
    ServiceConfig config_of(const RecordPtr& record) { return m_database.config_of(record); }
    SERVICE_STATUS status_of(const RecordPtr& record) { return m_database.status_of(record); }
    // display: the starter's desktop session, for an interactive service's run only.
    ErrorOr<void> start_service(const RecordPtr& record, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& display = {}) {
        return m_launcher.start_service(record, arguments, display);
    }
    // status is the service's state after the control, also when the control failed.
    ErrorOr<void> control_service(const RecordPtr& record, DWORD control, SERVICE_STATUS& status) {
        return m_supervisor.control_service(record, control, status);
    }
    void enumerate(const EnumRequest& request, proto::ScmEnumReply& reply) {
        m_database.enumerate(request, reply);
    }
    void enumerate_dependents(const RecordPtr& record, const EnumRequest& request,
                              proto::ScmEnumReply& reply) {
        m_database.enumerate_dependents(record, request, reply);
    }
    ErrorOr<std::string> display_name_of(const std::string& name) { return m_database.display_name_of(name); }
    ErrorOr<std::string> key_name_of(const std::string& display_name) {
        return m_database.key_name_of(display_name);
    }

  private:
    ScmService(const Options& options, Subsystems& subsystems);

    ScmLock m_lock;                 // Shared by the three parts below.
    ScmEvents m_events;             // The manager's System log entries.
    ServiceDatabase m_database;     // Configurations and states.
    ServiceSupervisor m_supervisor; // The running processes.
    ServiceLauncher m_launcher;     // Starts services; its spawner lives as long as the manager.
};

} // namespace ntsys::daemon
