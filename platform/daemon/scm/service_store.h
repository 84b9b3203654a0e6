// The service database in the registry: HKLM\System\CurrentControlSet\Services\<name>.
#pragma once

#include "core/error.h"
#include "daemon/scm/service_record.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ntsys::daemon {

class RegistryService;

constexpr size_t max_failure_actions = 16;

constexpr const char* services_key_path = "System\\CurrentControlSet\\Services";

class ServiceStore {
  public:
    explicit ServiceStore(RegistryService& registry) : m_registry(registry) {}

    // Every key below Services whose Type value names a service, one at a time; other keys
    // (EventLog) are skipped. take runs under the registry's lock and must not call the registry.
    // The result names the services marked for delete, which are not taken: a manager that ended
    // before their delete was done finishes it with remove().
    std::vector<std::string>
    load_all(const std::function<void(const std::string& name, ServiceConfig config)>& take);
    ErrorOr<void> save(const std::string& name, const ServiceConfig& config);
    // Records a confirmed delete in the service's key, so that it outlives the manager.
    ErrorOr<void> mark_for_delete(const std::string& name);
    ErrorOr<void> remove(const std::string& name);
    // Names the message file of a source of the daemon's (the manager's own in the System log, an
    // ordinary program's in the Application log), unless it already does.
    ErrorOr<void> register_event_source(const std::string& log, const std::string& source,
                                        const std::string& message_file);
    // A DWORD setting below HKLM, or nothing when it is absent or not a DWORD.
    std::optional<DWORD> read_dword(const std::string& key_path, const std::string& value_name);

  private:
    RegistryService& m_registry; // Where the database lives.
};

// Whether a Type value stands for a service the manager runs (not a driver, not an unknown kind).
bool is_service_type(DWORD type);

} // namespace ntsys::daemon
