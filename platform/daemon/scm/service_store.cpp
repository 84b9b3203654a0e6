/*
 * Translates service settings to and from the values of one registry key per service. Saving
 * builds a list of named values through the small encoders and hands it to the registry in one
 * call; loading walks the service keys and rebuilds each configuration through the matching
 * decoders, so the byte layouts of the two sides must change together. A delete is recorded as a
 * flag in the key, which the next load reports instead of the service. Nothing is cached here: the
 * registry is the only state.
 */
#include "daemon/scm/service_store.h"

#include "daemon/eventlog/own_sources.h"
#include "daemon/registry/registry_service.h"

#include <ntsys/eventlog.h>
#include <ntsys/registry.h>

#include <strings.h>

#include <cstring>

namespace ntsys::daemon {

namespace {

// The qualified call reaches the one-argument function of the enclosing namespace, which this
// function's own name hides from a plain call.
NamedRegistryValue dword_value(const char* name, DWORD value) {
    return {name, daemon::dword_value(value)};
}

// The terminating zero is part of the stored data: "abc" takes four bytes, an empty text one.
NamedRegistryValue string_value(const char* name, DWORD type, const std::string& text) {
    return {name, {type, text + '\0'}};
}

// Each text keeps its zero and one more ends the list: {"a", "bc"} becomes a, 0, b, c, 0, 0. Texts
// must not be empty, because the reader takes an empty entry for the end.
NamedRegistryValue multi_string_value(const char* name, const std::vector<std::string>& texts) {
    std::string data;
    for (const auto& text : texts)
        data += text + '\0';
    data += '\0';
    return {name, {REG_MULTI_SZ, data}};
}

// Text up to the first zero: stored strings carry their terminator, hand-written ones may not.
std::string as_string(const RegistryValue& value) {
    // c_str() supplies a final zero even when the data has none, so unterminated text is read
    // whole.
    return std::string(value.data.c_str());
}

// Splits at the zeros: for a, 0, b, c, 0, 0 the entries start at 0 and 2, and the empty one at 5
// ends the list. Without the last zeros, the final text runs to the end of the data.
std::vector<std::string> as_multi_string(const RegistryValue& value) {
    std::vector<std::string> texts;
    size_t at = 0;
    while (at < value.data.size()) {
        size_t end = value.data.find('\0', at);
        if (end == std::string::npos)
            end = value.data.size();
        if (end == at)
            break;
        texts.push_back(value.data.substr(at, end - at));
        at = end + 1;
    }
    return texts;
}

// Lengths are compared first because a view need not end in a zero; the bounded comparison then
// stays inside it.
bool equals_ignoring_case(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

// The failure actions as stored: reset period, count, then type and delay of each, all DWORDs.
std::string failure_bytes(const FailureActions& failure) {
    // Two words of header and two per action: two actions make six DWORDs, 24 bytes.
    std::vector<DWORD> words = {failure.reset_seconds, static_cast<DWORD>(failure.actions.size())};
    for (const auto& action : failure.actions) {
        words.push_back(action.type);
        words.push_back(action.delay_ms);
    }
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(DWORD));
}

FailureActions failure_from(const std::string& data) {
    FailureActions failure;
    std::vector<DWORD> words(data.size() / sizeof(DWORD));
    // Copied rather than cast, since the bytes need not be aligned for DWORDs; an incomplete DWORD
    // at the end is dropped.
    std::memcpy(words.data(), data.data(), words.size() * sizeof(DWORD));
    // The order matters: words[1] is read only once it is known to exist, and the count is bounded
    // before it is used in the sum. A count of 3 needs 8 words, so data with 6 yields no actions
    // and the default reset period; surplus words are ignored.
    if (words.size() < 2 || words[1] > max_failure_actions || words.size() < 2 + 2 * size_t{words[1]})
        return failure;
    failure.reset_seconds = words[0];
    // Action 0 is in words 2 and 3, action 1 in words 4 and 5.
    for (DWORD at = 0; at < words[1]; ++at)
        failure.actions.push_back({words[2 + 2 * at], words[3 + 2 * at]});
    return failure;
}

// The program and failure settings; hand-written values of another type are taken as absent.
void read_extra(std::string_view name, const RegistryValue& value, ServiceConfig& config) {
    // Only a program value allocates the program part: other values (a description) leave it unset.
    auto program = [&]() -> ProgramSettings& { return config.program.edit(); };
    bool known = true;
    if (equals_ignoring_case(name, "ProgramKind"))
        program().kind = dword_of(value).value_or(NTSYS_PROGRAM_DISPATCHER);
    else if (equals_ignoring_case(name, "WorkingDirectory"))
        program().working_folder = as_string(value);
    else if (equals_ignoring_case(name, "Environment"))
        program().environment = as_multi_string(value);
    else if (equals_ignoring_case(name, "OutputLineLimit"))
        program().line_limit = dword_of(value).value_or(0);
    else if (equals_ignoring_case(name, "OutputRateLimit"))
        program().rate_limit = dword_of(value).value_or(0);
    else if (equals_ignoring_case(name, "LimitNOFILE"))
        program().open_files = dword_of(value).value_or(0);
    else if (equals_ignoring_case(name, "FailureActions") && value.type == REG_BINARY)
        config.failure = failure_from(value.data);
    else
        known = false;
    // Once set this stays set, whatever values follow, and makes save() write the extra settings
    // even when all are back at their defaults.
    config.extras_stored = config.extras_stored || known;
}

std::optional<ServiceConfig> config_from_values(const ValueList& values) {
    ServiceConfig config;
    bool has_type = false;
    for (ValueView entry : values) {
        std::string_view name = entry.name;
        RegistryValue value = entry.value();
        if (equals_ignoring_case(name, "Type")) {
            auto type = dword_of(value);
            has_type = type.has_value();
            config.type = type.value_or(0);
        } else if (equals_ignoring_case(name, "Start")) {
            // A Start value that is not a DWORD means manual, so a damaged entry does not start
            // its service with the daemon.
            config.start_type = dword_of(value).value_or(SERVICE_DEMAND_START);
        } else if (equals_ignoring_case(name, "ErrorControl")) {
            config.error_control = dword_of(value).value_or(SERVICE_ERROR_NORMAL);
        } else if (equals_ignoring_case(name, "Tag")) {
            config.tag = dword_of(value).value_or(0);
        } else if (equals_ignoring_case(name, "ImagePath")) {
            config.binary_path = as_string(value);
        } else if (equals_ignoring_case(name, "DisplayName")) {
            config.display_name = as_string(value);
        } else if (equals_ignoring_case(name, "ObjectName")) {
            config.start_name = as_string(value);
        } else if (equals_ignoring_case(name, "Group")) {
            config.group = as_string(value);
        } else if (equals_ignoring_case(name, "DependOnService")) {
            config.dependencies = as_multi_string(value);
        } else {
            read_extra(name, value, config);
        }
    }
    // A Type that is absent, not a DWORD or of another kind rejects the whole key, whatever else
    // was read. The check waits for the end because the values may come in any order.
    if (!has_type || !is_service_type(config.type))
        return std::nullopt;
    return config;
}

// The value a confirmed delete leaves in the service's key until the key goes.
constexpr const char* delete_flag = "DeleteFlag";

// A flag of zero, or one that is not a DWORD, does not count as a mark.
bool is_marked_for_delete(const ValueList& values) {
    for (ValueView entry : values)
        if (equals_ignoring_case(entry.name, delete_flag))
            return dword_of(entry.value()).value_or(0) != 0;
    return false;
}

std::string key_of(const std::string& name) {
    return std::string(services_key_path) + "\\" + name;
}

} // namespace

bool is_service_type(DWORD type) {
    // The interactive bit is only a modifier: 0x110 is reduced to 0x10, an own-process service.
    // Own and share bits together, 0x30, match neither and are refused.
    DWORD kind = type & ~SERVICE_INTERACTIVE_PROCESS;
    return kind == SERVICE_WIN32_OWN_PROCESS || kind == SERVICE_WIN32_SHARE_PROCESS;
}

std::vector<std::string>
ServiceStore::load_all(const std::function<void(const std::string& name, ServiceConfig config)>& take) {
    std::vector<std::string> marked;
    // One walk over the keys, not a lookup of each by its path: the daemon's start waits for this.
    (void)m_registry.each_subkey(services_key_path, [&](const std::string& name, const auto& values) {
        // Tested before the configuration is read, so a marked service is reported even if its
        // other values are unusable. Names are only collected, because the registry must not be
        // called during the walk.
        if (is_marked_for_delete(values)) {
            marked.push_back(name);
        } else if (auto config = config_from_values(values)) {
            if (config->display_name.empty())
                config->display_name = name;
            take(name, std::move(*config));
        }
    });
    return marked;
}

ErrorOr<void> ServiceStore::mark_for_delete(const std::string& name) {
    return m_registry.set_values(key_of(name), {dword_value(delete_flag, 1)});
}

ErrorOr<void> ServiceStore::save(const std::string& name, const ServiceConfig& config) {
    std::vector<NamedRegistryValue> values = {
        dword_value("Type", config.type),
        dword_value("Start", config.start_type),
        dword_value("ErrorControl", config.error_control),
        string_value("ImagePath", REG_EXPAND_SZ, config.binary_path),
        string_value("DisplayName", REG_SZ, config.display_name),
        string_value("ObjectName", REG_SZ, config.start_name),
        string_value("Group", REG_SZ, config.group),
        dword_value("Tag", config.tag),
        multi_string_value("DependOnService", config.dependencies),
    };
    // Written only for services that have them, so that the usual service keeps its few values.
    if (config.extras_stored || config.program->plain() || !config.failure->actions.empty()) {
        // All seven are written together, so cleared settings replace the stored ones: no failure
        // actions are stored as a count of 0, which reads back as none.
        const ProgramSettings& program = config.program;
        values.push_back(dword_value("ProgramKind", program.kind));
        values.push_back(string_value("WorkingDirectory", REG_SZ, program.working_folder));
        values.push_back(multi_string_value("Environment", program.environment));
        values.push_back(dword_value("OutputLineLimit", program.line_limit));
        values.push_back(dword_value("OutputRateLimit", program.rate_limit));
        values.push_back(dword_value("LimitNOFILE", program.open_files));
        values.push_back({"FailureActions", {REG_BINARY, failure_bytes(config.failure)}});
    }
    return m_registry.set_values(key_of(name), values);
}

ErrorOr<void> ServiceStore::remove(const std::string& name) {
    // The delete flag lies in this key and goes with it.
    return m_registry.delete_key_tree(key_of(name));
}

ErrorOr<void> ServiceStore::register_event_source(const std::string& log, const std::string& source,
                                                  const std::string& message_file) {
    return register_log_source(m_registry, log, source, message_file);
}

std::optional<DWORD> ServiceStore::read_dword(const std::string& key_path, const std::string& value_name) {
    auto value = m_registry.query_value(key_path, value_name);
    // Any failed query is treated like an absent value; the caller cannot tell them apart.
    if (value.is_error())
        return std::nullopt;
    return dword_of(value.value());
}

} // namespace ntsys::daemon
