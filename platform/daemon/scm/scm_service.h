// The daemon's service control manager: the service database (kept in memory, written through to
// the registry), the service processes it started, and one session per connection.
#pragma once

#include "error.h"
#include "ntsys.pb.h"
#include "options.h"
#include "process_ledger.h"
#include "scm_session.h"
#include "service_record.h"
#include "service_store.h"
#include "spawner.h"

#include <ntsys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <strings.h>
#include <thread>

namespace ntsys::daemon {

class Subsystems;
class ServiceProcess;

struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

// What ChangeServiceConfig replaces; the fields left empty stay as they are.
struct ConfigChange {
    std::optional<DWORD> service_type;
    std::optional<DWORD> start_type;
    std::optional<DWORD> error_control;
    std::optional<std::string> binary_path;
    std::optional<std::string> load_order_group;
    std::optional<std::vector<std::string>> dependencies;
    std::optional<std::string> start_name;
    std::optional<std::string> display_name;
    bool wants_tag = false; // A tag is given to the service, in its (new) group.
};

using RecordPtr = std::shared_ptr<ServiceRecord>;

struct EnumRequest {
    DWORD type = 0;
    DWORD state = 0;
    std::uint32_t resume_index = 0;
    std::uint32_t buffer_size = 0; // The caller's buffer.
    std::uint32_t record_size = 0; // What one entry's fixed record takes in it.
};

// Whether a state passes an enumeration's filter (SERVICE_ACTIVE, SERVICE_INACTIVE or both).
bool state_matches(DWORD filter, DWORD current);

// Whether the dependent names the dependency, or a group the dependency belongs to.
bool depends_on(const ServiceRecord& dependent, const ServiceRecord& dependency);

class ScmService {
  public:
    static ErrorOr<std::unique_ptr<ScmService>> try_create(const Options& options, Subsystems& subsystems);
    ~ScmService();

    std::unique_ptr<ScmSession> open_session(const Caller& caller);
    // Starts the automatic services, on a thread of their own.
    void daemon_started();
    // Ends every running service: shutdown or stop control, then SIGTERM and SIGKILL after grace times.
    void daemon_stopping();

    // The operations behind the API; errors carry Win32 codes. Records come from open_service or
    // create_service, which count the handle, and go back through close_service.
    ErrorOr<RecordPtr> open_service(const std::string& name);
    void close_service(const RecordPtr& record);
    ErrorOr<RecordPtr> create_service(const std::string& name, const ServiceConfig& config, bool wants_tag);
    ErrorOr<void> delete_service(const RecordPtr& record);
    // The result is the service's tag after the change.
    ErrorOr<DWORD> change_config(const RecordPtr& record, const ConfigChange& change);
    ServiceConfig config_of(const RecordPtr& record);
    SERVICE_STATUS status_of(const RecordPtr& record);
    // display: the starter's desktop session, for an interactive service's run only.
    ErrorOr<void> start_service(const RecordPtr& record, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& display = {});
    // status is the service's state after the control, also when the control failed.
    ErrorOr<void> control_service(const RecordPtr& record, DWORD control, SERVICE_STATUS& status);
    void enumerate(const EnumRequest& request, proto::ScmEnumReply& reply);
    void enumerate_dependents(const RecordPtr& record, const EnumRequest& request,
                              proto::ScmEnumReply& reply);
    ErrorOr<std::string> display_name_of(const std::string& name);
    ErrorOr<std::string> key_name_of(const std::string& display_name);

  private:
    ScmService(const Options& options, Subsystems& subsystems);
    void load();

    // Database helpers; the caller holds m_mutex.
    ErrorOr<void> check_new_config(const ServiceConfig& config, const ServiceRecord* self) const;
    DWORD next_tag(const std::string& group) const;
    void remove_if_done(const RecordPtr& record);
    // Deletes the keys of services that have left the database; takes both locks, so the caller
    // holds neither.
    void write_removals();
    void remove_keys(const std::vector<std::string>& names);

    // Starting.
    using Clock = std::chrono::steady_clock;
    ErrorOr<void> start_locked(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                               const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                               int depth, const std::vector<std::string>& display = {});
    ErrorOr<void> start_dependencies(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                                     std::chrono::milliseconds timeout, int depth);
    ErrorOr<void> launch(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                         const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                         const std::vector<std::string>& display);
    ErrorOr<void> await_main(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                             const std::shared_ptr<ServiceProcess>& process,
                             const std::vector<std::string>& arguments, Clock::time_point deadline);
    ErrorOr<void> start_main(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                             const std::shared_ptr<ServiceProcess>& process,
                             const std::vector<std::string>& arguments, Clock::time_point deadline);
    void attach(const RecordPtr& record, const std::shared_ptr<ServiceProcess>& process);
    // A running process of the same program that a share-process service can join, or null.
    std::shared_ptr<ServiceProcess> shared_process_for(const ServiceRecord& record) const;
    // Whether a service other than this one still runs in the process.
    bool has_other_active(const ServiceProcess& process, const ServiceRecord* except) const;
    Error fail_start(std::unique_lock<std::mutex>& lock, const RecordPtr& record,
                     const std::shared_ptr<ServiceProcess>& process, DWORD error);
    void start_automatic_services();
    // Ends the running services for the daemon's stop: dependents first, each wave within the grace.
    void shut_down_services(std::chrono::milliseconds grace);
    void wait_for_exits(Clock::time_point deadline);

    // Dependencies; the caller holds m_mutex.
    std::vector<RecordPtr> dependents_of(const RecordPtr& record) const;
    bool has_active_dependents(const RecordPtr& record) const;

    // Supervision, on a thread per service process.
    void supervise(std::shared_ptr<ServiceProcess> process);
    void on_message(const std::shared_ptr<ServiceProcess>& process,
                    const proto::ServiceChannelToManager& message);
    void on_exit(const std::shared_ptr<ServiceProcess>& process, int wait_status);
    RecordPtr record_in(const std::shared_ptr<ServiceProcess>& process, const std::string& name);

    // Waits on m_changed until the predicate holds, the deadline passes or the daemon stops.
    template <typename Predicate>
    bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                  Predicate predicate);
    std::chrono::milliseconds pipe_timeout();
    static constexpr const char* event_source = "Service Control Manager";
    void register_event_source();
    // An error's text for an entry's insertion string: the system's, else its number.
    static std::string error_text(DWORD error);
    void report_event(DWORD event_id, WORD type, std::vector<std::string> strings);

    Subsystems& m_daemon;   // The registry and the event log.
    ServiceStore m_store;   // The service database in the registry.
    std::string m_root;     // The instance root, handed to services.
    ProcessLedger m_ledger; // The service processes running, for the next run after a crash.
    Spawner m_spawner;      // Forks every service process.

    // Held while the database is written to the registry, so that writes reach it in the order they
    // were decided; taken before m_mutex, never while holding it, so no caller waits on the registry
    // while holding the manager's lock.
    std::mutex m_write_mutex;
    std::mutex m_mutex;                                    // Guards everything below and every record.
    std::condition_variable m_changed;                     // Signalled whenever a service's state moves.
    std::map<std::string, RecordPtr, NameLess> m_services; // Key name -> service.
    std::map<std::string, std::string, NameLess> m_display_names; // Display name -> key name.
    std::vector<std::string> m_pending_removals;           // Services gone from memory whose keys remain.
    std::uint64_t m_next_serial = 1;                       // Serial of the next control sent.
    std::set<std::shared_ptr<ServiceProcess>> m_processes; // Service processes that have not ended.
    unsigned m_supervisors = 0;                            // Supervision threads still running.
    bool m_stopped_all = false;                            // daemon_stopping() has run.
    bool m_stopping = false;                               // Set when the daemon stops; waits end.
    std::thread m_autostart;                               // Starts the automatic services.
};

template <typename Predicate>
bool ScmService::wait_for(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                          Predicate predicate) {
    return m_changed.wait_until(lock, deadline, [&] { return m_stopping || predicate(); }) && predicate();
}

} // namespace ntsys::daemon
