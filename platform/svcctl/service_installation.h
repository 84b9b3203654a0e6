// What the control keeps outside the process: the service at the manager, its event source, its
// settings under the service's key, and its event log entries.
#pragma once

#include <ntsys/types.h>

#include <string>

struct ServiceInstallation {
    std::string name;         // Key name at the manager, and the event source.
    std::string display_name; // The manager's display name.
    DWORD service_type = 0;   // SERVICE_WIN32_OWN_PROCESS, maybe with SERVICE_INTERACTIVE_PROCESS.
    DWORD start_type = 0;
    std::string image_path;   // The quoted program path, without arguments.
    std::string message_file; // Registered for the event source.
};

// Creates the service and registers its event source; on failure leaves neither behind.
bool install_service(const ServiceInstallation& installation);
// Deletes the service and its event source; true when the manager deleted the service.
bool uninstall_service(const std::string& name);

// The running program's own path, every link resolved, in quotes; empty when it cannot be read.
std::string quoted_program_path();

// Settings under HKLM\...\Services\<name>\Parameters\<section>, value <key>.
bool save_setting(const std::string& name, const std::string& section, const std::string& key,
                  const std::string& value);
std::string read_setting(const std::string& name, const std::string& section, const std::string& key,
                         const std::string& default_value);

// One entry in the Application log under the source name, with the text as its one string.
bool write_entry(const std::string& source, WORD type, DWORD id, const std::string& text);
