/*
 * Puts the standard keys into a registry and then settles the computer name. Each step works
 * through the RegistryService passed in, and the first error ends the run, so the steps after it
 * are skipped. The event log sources are left alone once they exist, while the stored computer
 * name is replaced when it differs from the chosen one.
 */
#include "daemon/registry/standard_keys.h"

#include "core/system.h"
#include "daemon/registry/registry_service.h"

#include <ntsys/registry.h>

#include <cctype>

namespace ntsys::daemon {

namespace {

constexpr const char* computer_name_key = "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr std::size_t max_computer_name = 15;

std::string normal_computer_name(std::string name) {
    // Cut by bytes: "first-box-with-a-long-name" ends up as "FIRST-BOX-WITH-".
    if (name.size() > max_computer_name)
        name.resize(max_computer_name);
    // toupper is undefined for negative numbers other than EOF, hence the cast of a char that may
    // be signed.
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// A text value as REG_SZ stores it: with its terminating zero.
RegistryValue text_value(DWORD type, const std::string& text) {
    return {type, text + std::string(1, '\0')};
}

std::string text_of(const RegistryValue& value) {
    std::string text = value.data;
    // Takes off every zero at the end, so a value set without its terminator compares like one
    // with it.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

ErrorOr<void> ensure_value(RegistryService& registry, const char* key, const char* name,
                           const RegistryValue& value) {
    auto existing = registry.query_value(key, name);
    if (!existing.is_error())
        return {};
    // Just an absent key or value leads on to the write; another failure is passed up instead of
    // being taken for absence.
    if (!existing.error().is_win32(ERROR_FILE_NOT_FOUND))
        return existing.error();
    return registry.set_values(key, {{name, value}});
}

ErrorOr<void> ensure_event_log(RegistryService& registry, const std::string& log_name) {
    std::string key = "System\\CurrentControlSet\\Services\\EventLog\\" + log_name;
    // The list of sources: each name ended by a zero, the list by one more.
    RegistryValue sources{REG_MULTI_SZ, log_name + std::string(2, '\0')};
    return ensure_value(registry, key.c_str(), "Sources", sources);
}

ErrorOr<std::string> settle_computer_name(RegistryService& registry, const std::string& requested_name) {
    std::string name = normal_computer_name(requested_name);
    if (name.empty()) {
        auto stored = registry.query_value(computer_name_key, "ComputerName");
        if (!stored.is_error() && !text_of(stored.value()).empty())
            return text_of(stored.value());
        name = normal_computer_name(system::host_name());
    }
    // Written only when it changes, so a start on a full disk writes nothing.
    if (auto stored = registry.query_value(computer_name_key, "ComputerName");
        stored.is_error() || text_of(stored.value()) != name)
        TRY(registry.set_values(computer_name_key, {{"ComputerName", text_value(REG_SZ, name)}}));
    return name;
}

} // namespace

ErrorOr<std::string> ensure_standard_keys(RegistryService& registry, const std::string& requested_name) {
    // An empty list of values still creates the key.
    for (const char* key :
         {"Software\\Classes\\CLSID", "Software\\Classes\\TypeLib", "System\\CurrentControlSet\\Services"})
        TRY(registry.set_values(key, {}));
    TRY(ensure_event_log(registry, "Application"));
    TRY(ensure_event_log(registry, "System"));
    return settle_computer_name(registry, requested_name);
}

} // namespace ntsys::daemon
