/*
 * Answers from the registry which logs exist, which log a name or source belongs to, how large a
 * log may grow and how durable commits must be. No lookup fails: a value or key that cannot be
 * read leaves a default, so callers get a usable answer. Names are compared without case. Only the
 * limits are cached; the other answers are read from the registry on each call.
 */
#include "daemon/eventlog/log_settings.h"

#include "daemon/registry/registry_service.h"

#include <ntsys/registry.h>

#include <strings.h>

#include <algorithm>

namespace ntsys::daemon {

namespace {

const std::string eventlog_key = "System\\CurrentControlSet\\Services\\EventLog";
constexpr auto limits_lifetime = std::chrono::seconds(1);
// Logs that exist whether or not the registry has a key for them.
const char* const standard_logs[] = {"Application", "System", "Security"};

bool same_name(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Empty when the query fails, so the caller keeps its default.
std::optional<DWORD> dword_value(RegistryService& registry, const std::string& key, const char* name) {
    auto value = registry.query_value(key, name);
    return value.is_error() ? std::nullopt : dword_of(value.value());
}

} // namespace

Durability LogSettings::durability() {
    auto value = m_registry.query_value(eventlog_key, "Durability");
    if (value.is_error() || (value.value().type != REG_SZ && value.value().type != REG_EXPAND_SZ))
        return Durability::SurvivesCrash;
    std::string text = value.value().data;
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return same_name(text, "strict") ? Durability::SurvivesPowerLoss : Durability::SurvivesCrash;
}

// The standard logs come first and keep their spelling: a registry key "application" adds no
// second entry.
std::vector<std::string> LogSettings::log_names() {
    std::vector<std::string> names(std::begin(standard_logs), std::end(standard_logs));
    auto keys = m_registry.subkey_names(eventlog_key);
    if (keys.is_error())
        return names;
    for (const auto& key : keys.value()) {
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& name) { return same_name(name, key); }))
            names.push_back(key);
    }
    return names;
}

// The first match in log_names() order wins, so a source registered under both Application and
// System belongs to Application.
std::string LogSettings::log_of_source(const std::string& source) {
    for (const auto& log : log_names()) {
        auto sources = m_registry.subkey_names(eventlog_key + "\\" + log);
        if (sources.is_error())
            continue;
        for (const auto& name : sources.value()) {
            if (same_name(name, source))
                return log;
        }
    }
    return "Application";
}

// Log names go before sources; a name that is neither ends up as "Application".
std::string LogSettings::log_named(const std::string& name) {
    for (const auto& log : log_names()) {
        if (same_name(log, name))
            return log;
    }
    return log_of_source(name);
}

LogLimits LogSettings::limits_of(const std::string& log) {
    auto now = std::chrono::steady_clock::now();
    auto& cached = m_limits[lower(log)];
    // A zero time marks an entry that operator[] has just made, which must be read first. A
    // changed limit takes effect within about a second.
    if (cached.read_at.time_since_epoch().count() != 0 && now - cached.read_at < limits_lifetime)
        return cached.limits;
    std::string key = eventlog_key + "\\" + log;
    LogLimits limits;
    if (auto max_size = dword_value(m_registry, key, "MaxSize"); max_size && *max_size > 0)
        limits.max_size = *max_size;
    if (auto retention = dword_value(m_registry, key, "Retention"))
        limits.retention = *retention;
    // A percentage: 0 or 150 is ignored and the default share stays.
    if (auto share = dword_value(m_registry, key, "UserShare"); share && *share >= 1 && *share <= 100)
        limits.user_share_percent = *share;
    cached = {limits, now};
    return limits;
}

} // namespace ntsys::daemon
