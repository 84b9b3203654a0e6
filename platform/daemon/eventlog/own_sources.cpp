/*
 * Registers event sources by writing their message file and supported types under the EventLog
 * key. The functions form a chain: a file name gains the executable's directory, then the System
 * log is filled in, then the general registration compares and writes.
 */
#include "daemon/eventlog/own_sources.h"

#include "core/log.h"
#include "core/system.h"
#include "daemon/registry/registry_service.h"

#include <ntsys/eventlog.h>
#include <ntsys/registry.h>

namespace ntsys::daemon {

ErrorOr<void> register_system_source(RegistryService& registry, const std::string& source,
                                     const std::string& message_file) {
    return register_log_source(registry, "System", source, message_file);
}

ErrorOr<void> register_log_source(RegistryService& registry, const std::string& log,
                                  const std::string& source, const std::string& message_file) {
    std::string key = "System\\CurrentControlSet\\Services\\EventLog\\" + log + "\\" + source;
    // Stored data carries a closing zero, so it is cut there before comparing. A match returns
    // without writing anything, TypesSupported included.
    if (auto value = registry.query_value(key, "EventMessageFile");
        !value.is_error() && std::string(value.value().data.c_str()) == message_file)
        return {};
    std::vector<NamedRegistryValue> values = {
        {"EventMessageFile", {REG_EXPAND_SZ, message_file + '\0'}},
        {"TypesSupported",
         dword_value(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE)},
    };
    return registry.set_values(key, values);
}

void register_own_source(RegistryService& registry, const std::string& source, const std::string& file_name) {
    std::string own = system::executable_path();
    // Keeping the slash, /opt/bin/ntsysd gives /opt/bin/. With no slash, npos + 1 wraps to 0 and
    // the prefix is empty.
    std::string message_file = own.substr(0, own.rfind('/') + 1) + file_name;
    if (auto registered = register_system_source(registry, source, message_file); registered.is_error())
        log::warning("cannot register the message file of " + source + ": " + registered.error().to_string());
}

} // namespace ntsys::daemon
