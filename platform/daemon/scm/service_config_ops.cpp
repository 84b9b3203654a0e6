// Creating services and changing their configuration: the checks the API makes, then a write
// through to the registry before the in-memory database changes.
#include "daemon/scm/service_database.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

namespace {

// Counted in bytes, since it is compared with std::string::size(). Service names, display names,
// groups, accounts and dependencies all share this limit.
constexpr size_t max_name_length = 256;
constexpr size_t max_path_length = 4096;
constexpr size_t max_dependencies = 64;

// A NUL is refused because names are compared through c_str(), where anything behind it would go
// unseen.
bool is_valid_name(const std::string& name) {
    return !name.empty() && name.size() <= max_name_length &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// Boot and system start exist for drivers only, so a service with either is refused.
bool is_valid_start_type(DWORD start_type) {
    return start_type == SERVICE_AUTO_START || start_type == SERVICE_DEMAND_START ||
           start_type == SERVICE_DISABLED;
}

Error invalid(DWORD code, const char* context) {
    return Error::from_win32(code, context);
}

// Dependencies are checked for form only: a named service need not exist yet. Of cycles, just the
// direct one, a service naming itself, is refused here.
ErrorOr<void> check_dependencies(const std::string& self, const std::vector<std::string>& dependencies) {
    if (dependencies.size() > max_dependencies)
        return invalid(ERROR_INVALID_PARAMETER, "dependencies");
    for (const auto& dependency : dependencies) {
        if (dependency.empty() || dependency.size() > max_name_length)
            return invalid(ERROR_INVALID_PARAMETER, "dependency");
        // Names compare without regard to case, so "Spooler" may not depend on "SPOOLER" either.
        if (::strcasecmp(dependency.c_str(), self.c_str()) == 0)
            return invalid(ERROR_CIRCULAR_DEPENDENCY, "dependency");
    }
    return {};
}

constexpr size_t max_environment_entries = 256;
constexpr size_t max_environment_bytes = 32 * 1024;
constexpr DWORD max_line_limit = 64 * 1024;
constexpr DWORD max_rate_limit = 100000;
constexpr DWORD max_open_files = 1 << 20;
// One day, 86,400,000 ms, which still fits an int while the product is computed and a DWORD
// afterwards.
constexpr DWORD max_action_delay_ms = 24 * 3600 * 1000;

bool is_clean_text(const std::string& text) {
    return text.find('\0') == std::string::npos;
}

// The kind is checked as a range, so NTSYS_PROGRAM_NOTIFY has to stay the highest kind. The
// working folder may be empty; otherwise it must be an absolute path.
ErrorOr<void> check_program(const ServiceConfig& config) {
    const ProgramSettings& program = config.program;
    if (program.kind > NTSYS_PROGRAM_NOTIFY)
        return invalid(ERROR_INVALID_PARAMETER, "program kind");
    // An ordinary program has its process to itself: there is no table of services to share it.
    if (program.plain() && (config.type & SERVICE_WIN32_SHARE_PROCESS))
        return invalid(ERROR_INVALID_PARAMETER, "an ordinary program in a shared process");
    if (!is_clean_text(program.working_folder) || program.working_folder.size() > max_path_length ||
        (!program.working_folder.empty() && program.working_folder[0] != '/'))
        return invalid(ERROR_INVALID_PARAMETER, "working folder");
    size_t bytes = 0;
    for (const auto& entry : program.environment) {
        // One byte more for each entry's terminator: "A=1" counts as 4.
        bytes += entry.size() + 1;
        // An entry needs a name before its first equals sign: "PATH=" passes, while "=x" and
        // "PATH" are refused.
        size_t equals = entry.find('=');
        if (equals == 0 || equals == std::string::npos || !is_clean_text(entry))
            return invalid(ERROR_INVALID_PARAMETER, "environment entry");
    }
    if (program.environment.size() > max_environment_entries || bytes > max_environment_bytes)
        return invalid(ERROR_INVALID_PARAMETER, "environment");
    // Only upper bounds are checked, so zero passes for each of the three.
    if (program.line_limit > max_line_limit || program.rate_limit > max_rate_limit ||
        program.open_files > max_open_files)
        return invalid(ERROR_INVALID_PARAMETER, "program limits");
    return {};
}

// Restarts only: rebooting the computer or running a command line as the manager are not offered.
ErrorOr<void> check_failure(const FailureActions& failure) {
    if (failure.actions.size() > max_failure_actions)
        return invalid(ERROR_INVALID_PARAMETER, "failure actions");
    for (const auto& action : failure.actions) {
        // Tested before the range check below, so that a known but unoffered action gives "not
        // supported" and an unknown type gives "invalid parameter". An action that does nothing
        // passes, as a restart does.
        if (action.type == SC_ACTION_REBOOT || action.type == SC_ACTION_RUN_COMMAND)
            return invalid(ERROR_NOT_SUPPORTED, "failure action");
        if (action.type > SC_ACTION_RUN_COMMAND || action.delay_ms > max_action_delay_ms)
            return invalid(ERROR_INVALID_PARAMETER, "failure action");
    }
    return {};
}

} // namespace

// Shared by create_service(), which passes null for self, and change_config(), which passes the
// record being changed so that its own names do not count as taken. The caller holds m_mutex, as
// both name indexes are read here. Dependencies are checked apart, in check_dependencies(),
// because that needs the service's own name.
ErrorOr<void> ServiceDatabase::check_new_config(const ServiceConfig& config,
                                                const ServiceRecord* self) const {
    if (!is_service_type(config.type) || !is_valid_start_type(config.start_type) ||
        config.error_control > SERVICE_ERROR_CRITICAL)
        return invalid(ERROR_INVALID_PARAMETER, "service type, start type or error control");
    if (config.binary_path.empty() || config.binary_path.size() > max_path_length ||
        config.group->size() > max_name_length || config.start_name.size() > max_name_length)
        return invalid(ERROR_INVALID_PARAMETER, "binary path, group or account");
    if (config.display_name.size() > max_name_length)
        return invalid(ERROR_INVALID_NAME, "display name");
    TRY(check_program(config));
    TRY(check_failure(config.failure));
    // A display name may equal no other service's display name or key name.
    const ServiceRecord* owner = m_display_names.find(config.display_name);
    if (owner && (!self || ::strcasecmp(owner->name.c_str(), self->name.c_str()) != 0))
        return invalid(ERROR_DUPLICATE_SERVICE_NAME, "display name");
    // A display name equal to the service's own key name is fine, and is the default. Without this
    // check a new display name could hide another service's key name.
    auto named = m_services.find(config.display_name);
    if (named != m_services.end() && named->second.get() != self)
        return invalid(ERROR_DUPLICATE_SERVICE_NAME, "display name");
    return {};
}

// One above the highest tag in the group, ignoring case, so gaps are not filled: tags 1, 2 and 5
// give 6, and a group without tags gives 1. The caller holds m_mutex while all services are
// walked.
DWORD ServiceDatabase::next_tag(const std::string& group) const {
    DWORD highest = 0;
    for (const auto& [name, record] : m_services) {
        if (::strcasecmp(record->config.group->c_str(), group.c_str()) == 0)
            highest = std::max(highest, record->config.tag);
    }
    return highest + 1;
}

// Checks under m_mutex, writes the registry without it, then takes it again to publish the record.
// The record comes back with one open handle, which the caller gives up through close_service().
ErrorOr<RecordPtr> ServiceDatabase::create_service(const std::string& name, const ServiceConfig& requested,
                                                   bool wants_tag) {
    if (!is_valid_name(name))
        return invalid(ERROR_INVALID_NAME, "service name");
    // Every change of names and configurations holds the write lock, so what is checked here still
    // holds when the registry has the service and it goes into memory.
    std::lock_guard writing(m_write_mutex);
    ServiceConfig config = requested;
    std::vector<std::string> removals;
    {
        // Exclusive although the checks only read, because the pending removals are taken out at
        // the end of the block.
        std::lock_guard lock(m_mutex);
        // A service marked for delete stays in the map until it has stopped and its last handle is
        // closed, so its name is still taken; the caller learns which case it is.
        if (auto existing = m_services.find(name); existing != m_services.end())
            return invalid(existing->second->marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                               : ERROR_SERVICE_EXISTS,
                           "service name");
        // The reverse of the check in check_new_config(): a new key name may not be another
        // service's display name.
        if (m_display_names.find(name))
            return invalid(ERROR_DUPLICATE_SERVICE_NAME, "service name");
        // Defaults go in before the checks, so that a display name taken from the key name is
        // checked like a given one.
        if (config.display_name.empty())
            config.display_name = name;
        if (config.start_name.empty())
            config.start_name = "LocalSystem";
        // An error from here on returns before the swap below, so the pending removals stay queued
        // for the next writer.
        TRY(check_new_config(config, nullptr));
        TRY(check_dependencies(name, config.dependencies));
        if (wants_tag && config.group->empty())
            return invalid(ERROR_INVALID_PARAMETER, "tag without a group");
        // Zero stands for no tag; change_config() relies on that.
        config.tag = wants_tag ? next_tag(config.group) : 0;
        // A removed service of the same name must leave the registry before this one is written.
        removals.swap(m_pending_removals);
    }
    // Done without m_mutex, so lookups go on during the registry writes. A key that cannot be
    // removed is only logged, and the create continues.
    remove_keys(removals);
    // On failure nothing has gone into memory, so the service does not exist for any caller.
    TRY(m_store.save(name, config));
    std::lock_guard lock(m_mutex);
    auto record = std::make_shared<ServiceRecord>();
    record->name = name;
    record->config = std::move(config);
    record->status.dwServiceType = record->config.type;
    record->status.dwCurrentState = SERVICE_STOPPED;
    // The creator's handle. At zero, a delete would take the stopped service out of the database
    // at once.
    record->open_handles = 1;
    m_display_names.put(*record);
    m_services[record->name] = record;
    return record;
}

namespace {

// Lays the change over a copy of the old configuration: what the change leaves unset keeps its old
// value, including the tag, which change_config() settles afterwards.
ServiceConfig apply(const ServiceConfig& old, const ConfigChange& change) {
    ServiceConfig config = old;
    config.type = change.service_type.value_or(old.type);
    config.start_type = change.start_type.value_or(old.start_type);
    config.error_control = change.error_control.value_or(old.error_control);
    config.binary_path = change.binary_path.value_or(old.binary_path);
    config.group = change.load_order_group.value_or(old.group);
    config.dependencies = change.dependencies.value_or(old.dependencies);
    if (change.start_name)
        config.start_name = change.start_name->empty() ? "LocalSystem" : *change.start_name;
    config.display_name = change.display_name.value_or(old.display_name);
    config.program = change.program.value_or(old.program);
    config.failure = change.failure.value_or(old.failure);
    // Once set, this stays set, even when a later change takes the program settings and failure
    // actions away again.
    config.extras_stored = old.extras_stored || config.program->plain() || !config.failure->actions.empty();
    return config;
}

} // namespace

// Works like create_service(): check, write the registry, then change memory, so a failed write
// leaves the old configuration in force. m_write_mutex keeps record->config from changing between
// the copy made here and its replacement.
ErrorOr<DWORD> ServiceDatabase::change_config(const RecordPtr& record, const ConfigChange& change) {
    std::lock_guard writing(m_write_mutex);
    ServiceConfig config;
    {
        std::shared_lock lock(m_mutex);
        // A caller's pointer can outlive the service's place in the database, so the flag is
        // checked first.
        if (record->removed)
            return invalid(ERROR_INVALID_HANDLE, "service removed");
        if (record->marked_for_delete)
            return invalid(ERROR_SERVICE_MARKED_FOR_DELETE, "service");
        config = apply(record->config, change);
        if (config.display_name.empty())
            config.display_name = record->name;
        TRY(check_new_config(config, record.get()));
        TRY(check_dependencies(record->name, config.dependencies));
        if (change.wants_tag) {
            if (config.group->empty())
                return invalid(ERROR_INVALID_PARAMETER, "tag without a group");
            // A service that has a tag keeps it within its group: tag 3 in "net" stays 3 when the
            // change says "NET". Moving to another group gives that group's next tag.
            if (config.tag == 0 || ::strcasecmp(config.group->c_str(), record->config.group->c_str()) != 0)
                config.tag = next_tag(config.group);
        }
    }
    // Read now, because config is moved from below.
    DWORD tag = config.tag;
    // The caller's handle keeps the record from being removed while the registry is written.
    TRY(m_store.save(record->name, config));
    // The database lock comes before the run lock, as in remove_if_done_locked() and
    // control_service(); the opposite order could deadlock.
    std::lock_guard lock(m_mutex);
    std::lock_guard run(m_run.mutex);
    // The index entry goes while the record still has the old display name; after the assignment
    // that name would be lost and the entry would stay behind.
    m_display_names.remove(record->config.display_name);
    record->config = std::move(config);
    m_display_names.put(*record);
    // A service that is not stopped goes on reporting the type it has now.
    if (record->status.dwCurrentState == SERVICE_STOPPED)
        record->status.dwServiceType = record->config.type;
    return tag;
}

} // namespace ntsys::daemon
