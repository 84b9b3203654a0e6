/*
 * Finds which log a name stands for by searching the event log keys in the registry. The
 * candidates are the standard logs followed by the registry's other logs. The name is compared
 * with all of them first, and only then with the sources under each, so a log's name wins over a
 * source of the same name.
 */
#include "log_names.h"

#include <ntsys/reg_key.h>

#include <strings.h>

#include <algorithm>
#include <vector>

namespace eventvwr {

namespace {

constexpr const char* eventlog_key = "System\\CurrentControlSet\\Services\\EventLog";
// Logs that exist whether or not the registry has a key for them.
const char* const standard_logs[] = {"Application", "System", "Security"};

bool same_name(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The names of the subkeys; none when the key cannot be read.
std::vector<std::string> subkeys(const std::string& path) {
    std::vector<std::string> names;
    ntsys::RegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return names;
    char name[NTSYS_MAX_KEY_NAME + 1];
    for (DWORD index = 0;; ++index) {
        // RegEnumKeyExA() replaces the length with that of the name it returned, so it must be
        // reset for each key; otherwise a longer name after a short one would not fit and would
        // end the loop early.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

std::vector<std::string> log_names() {
    std::vector<std::string> names(std::begin(standard_logs), std::end(standard_logs));
    for (const auto& key : subkeys(eventlog_key)) {
        // With "Application" already in the list, a key spelt "application" is not added, so the
        // standard spelling is the one returned.
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& name) { return same_name(name, key); }))
            names.push_back(key);
    }
    return names;
}

} // namespace

std::optional<std::string> log_of_name(const std::string& name) {
    std::vector<std::string> logs = log_names();
    for (const auto& log : logs) {
        if (same_name(log, name))
            return log;
    }
    // A source registered under several logs resolves to the first in this order, starting with
    // Application.
    for (const auto& log : logs) {
        auto sources = subkeys(std::string(eventlog_key) + "\\" + log);
        if (std::any_of(sources.begin(), sources.end(),
                        [&](const std::string& source) { return same_name(source, name); }))
            return log;
    }
    return std::nullopt;
}

} // namespace eventvwr
