// What the registry says about the event logs: where a source writes, how large a log may grow,
// what may be overwritten, and how durable a commit is. Values live under
// HKLM\System\CurrentControlSet\Services\EventLog; a missing value takes its default.
#pragma once

#include "daemon/eventlog/event_store.h"

#include <ntsys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace ntsys::daemon {

class RegistryService;

// Retention as the log's key keeps it, in seconds.
constexpr DWORD retention_overwrite_as_needed = 0;
constexpr DWORD retention_never_overwrite = 0xFFFFFFFFu;

struct LogLimits {
    std::uint64_t max_size = 20u * 1024 * 1024;      // "MaxSize": bytes of records the log may hold.
    DWORD retention = retention_overwrite_as_needed; // "Retention": how old an entry must be to go.
    DWORD user_share_percent = 25; // "UserShare": what of MaxSize one ordinary user's records may take.

    std::uint64_t user_share() const { return max_size * user_share_percent / 100; }
};

class LogSettings {
  public:
    explicit LogSettings(RegistryService& registry) : m_registry(registry) {}

    // "Durability" = "strict" also survives a loss of power; anything else survives a crash.
    Durability durability();
    // The log a source is registered under; the Application log when it has no key.
    std::string log_of_source(const std::string& source);
    // The log a name opens: a log of that name, else the log of a source of that name.
    std::string log_named(const std::string& name);
    // The log's limits, read again when the cached ones are older than a second. Used by the
    // committer thread only.
    LogLimits limits_of(const std::string& log);

  private:
    struct CachedLimits {
        LogLimits limits;                              // As last read.
        std::chrono::steady_clock::time_point read_at; // When they were read.
    };

    std::vector<std::string> log_names();

    RegistryService& m_registry;                  // Where the settings live.
    std::map<std::string, CachedLimits> m_limits; // Per log, by lower-case name.
};

} // namespace ntsys::daemon
