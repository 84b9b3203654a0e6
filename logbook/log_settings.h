// A log's settings in its computer's registry (HKLM\System\CurrentControlSet\Services\EventLog\LOG):
// MaxSize in bytes and Retention in seconds (0 overwrite as needed, 0xFFFFFFFF never), which the
// daemon honours; and the log a source is registered under.
#pragma once

#include <ntsys/types.h>

#include <string>

namespace logbook {

enum class Overwrite { AsNeeded, OlderThan, Never };

struct LogSettingValues {
    DWORD max_size = 20u * 1024 * 1024; // Bytes; the daemon's default.
    Overwrite overwrite = Overwrite::AsNeeded;
    DWORD days = 7; // For OlderThan.

    bool operator==(const LogSettingValues&) const = default;
};

// The settings as stored, the defaults where a value is missing; the registry's error, if any.
DWORD read_log_settings(const std::string& computer, const std::string& log, LogSettingValues& values);
// Writes both values; administrators only (ERROR_ACCESS_DENIED for others).
DWORD write_log_settings(const std::string& computer, const std::string& log, const LogSettingValues& values);
// Retention as stored for the choice, and back.
DWORD retention_of(const LogSettingValues& values);
void set_retention(LogSettingValues& values, DWORD retention);
// The log whose key holds the source, Application when none does.
std::string log_of_source(const std::string& computer, const std::string& source);

} // namespace logbook
