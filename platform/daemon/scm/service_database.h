// The service database: every service's configuration in memory, written through to the registry.
// Its lock is a reader-writer one, so that queries run side by side; registry writes go under the
// write lock, which is taken before it. Services' states are the supervisor's, under the run lock,
// which is taken after this one (run_lock.h has the order).
#pragma once

#include "core/error.h"
#include "daemon/scm/display_names.h"
#include "daemon/scm/run_lock.h"
#include "daemon/scm/service_record.h"
#include "daemon/scm/service_store.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <strings.h>

namespace ntsys::daemon {

// Names in the order strcasecmp gives them.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        int order = ::strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return order < 0 || (order == 0 && a.size() < b.size());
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
    std::optional<ProgramSettings> program; // ChangeServiceConfig2A's levels.
    std::optional<FailureActions> failure;
    bool wants_tag = false; // A tag is given to the service, in its (new) group.
};

using RecordPtr = std::shared_ptr<ServiceRecord>;
// Keyed by views of the records' own names, which never change, so the map holds no copies.
using ServiceMap = std::map<std::string_view, RecordPtr, NameLess>;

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

class ServiceDatabase {
  public:
    ServiceDatabase(RegistryService& registry, RunLock& run) : m_run(run), m_store(registry) {}

    void load();
    ServiceStore& store() { return m_store; }

    // Records come from open_service or create_service, which count the handle, and go back
    // through close_service.
    ErrorOr<RecordPtr> open_service(const std::string& name);
    void close_service(const RecordPtr& record);
    ErrorOr<RecordPtr> create_service(const std::string& name, const ServiceConfig& config, bool wants_tag);
    ErrorOr<void> delete_service(const RecordPtr& record);
    // The result is the service's tag after the change.
    ErrorOr<DWORD> change_config(const RecordPtr& record, const ConfigChange& change);
    ServiceConfig config_of(const RecordPtr& record);
    void enumerate(const EnumRequest& request, proto::ScmEnumReply& reply);
    void enumerate_dependents(const RecordPtr& record, const EnumRequest& request,
                              proto::ScmEnumReply& reply);
    ErrorOr<std::string> display_name_of(const std::string& name);
    ErrorOr<std::string> key_name_of(const std::string& display_name);
    // ServicesPipeTimeout, or its default.
    std::chrono::milliseconds pipe_timeout();

    // For the launcher and the supervisor, which read configurations together with states: taken
    // (shared) before the run lock, and let go before any wait.
    std::shared_mutex& mutex() { return m_mutex; }
    // The caller holds mutex().
    const ServiceMap& services() const { return m_services; }
    // The caller holds mutex() and the run lock.
    bool has_active_dependents(const RecordPtr& record) const;
    // A service marked for delete leaves once stopped and unheld; its key goes in write_removals().
    // The caller holds no lock.
    void remove_if_done(const RecordPtr& record);

    // Deletes the keys of services that have left the database; the caller holds no lock.
    void write_removals();

  private:
    ErrorOr<void> check_new_config(const ServiceConfig& config, const ServiceRecord* self) const;
    DWORD next_tag(const std::string& group) const;
    // The caller holds m_mutex exclusively.
    void remove_if_done_locked(const RecordPtr& record);
    void remove_keys(const std::vector<std::string>& names);
    std::vector<RecordPtr> dependents_of(const RecordPtr& record) const;

    RunLock& m_run;       // The states, read with the configurations.
    ServiceStore m_store; // The database in the registry.
    // Held while the database is written to the registry, so that writes reach it in the order they
    // were decided; taken before m_mutex, never while holding it.
    std::mutex m_write_mutex;
    std::shared_mutex m_mutex;    // Guards the maps below and every record's configuration and handles.
    ServiceMap m_services;        // Key name -> service.
    DisplayNames m_display_names; // Display name -> service.
    std::vector<std::string> m_pending_removals; // Services gone from memory whose keys remain.
};

} // namespace ntsys::daemon
