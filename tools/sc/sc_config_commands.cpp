// sc's commands on the service database: qc, create, config, delete.
#include "common/visible_text.h"
#include "sc_commands.h"
#include "sc_words.h"

#include <ntsys/kernel.h>

#include <cstdio>

namespace sc {

namespace {

// Text fields in the configuration may be null, which a string can't be built from; such a field
// is printed as empty.
std::string shown(const char* text) {
    return tools::visible(text ? text : "");
}

void print_dependencies(const char* list) {
    bool first = true;
    // Each name ends in a zero and an empty name ends the list, so the step is the length plus
    // one. In "A", zero, "B", zero, zero the pointer goes from offset 0 to 2 to 4 and stops there.
    // A null list stops at once.
    for (const char* name = list; name && *name; name += std::string(name).size() + 1) {
        // The width of 19 lines the colon up with the other fields. Further names get a blank
        // label, so the list reads as one column.
        std::printf("        %-19s: %s\n", first ? "DEPENDENCIES" : "", tools::visible(name).c_str());
        first = false;
    }
    if (first)
        std::printf("        DEPENDENCIES       :\n");
}

void print_config(const std::string& name, const QUERY_SERVICE_CONFIGA& config) {
    std::printf("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: %s\n", tools::visible(name).c_str());
    std::printf("        TYPE               : %-4lx %s\n", static_cast<unsigned long>(config.dwServiceType),
                type_words(config.dwServiceType).c_str());
    std::printf("        START_TYPE         : %-4lu %s\n", static_cast<unsigned long>(config.dwStartType),
                start_type_words(config.dwStartType).c_str());
    std::printf("        ERROR_CONTROL      : %-4lu %s\n", static_cast<unsigned long>(config.dwErrorControl),
                error_control_words(config.dwErrorControl).c_str());
    std::printf("        BINARY_PATH_NAME   : %s\n", shown(config.lpBinaryPathName).c_str());
    std::printf("        LOAD_ORDER_GROUP   : %s\n", shown(config.lpLoadOrderGroup).c_str());
    std::printf("        TAG                : %lu\n", static_cast<unsigned long>(config.dwTagId));
    std::printf("        DISPLAY_NAME       : %s\n", shown(config.lpDisplayName).c_str());
    print_dependencies(config.lpDependencies);
    std::printf("        SERVICE_START_NAME : %s\n", shown(config.lpServiceStartName).c_str());
}

// "A/B" becomes the zero-separated list the API takes; "" clears the list.
std::string dependency_list(const std::string& names) {
    // For "A//B", A is taken from 0 to 1, the empty part at 2 is skipped, and B is taken from 3 to
    // 4. Start then becomes 5, past the size of 4, and the loop ends. The result is A, zero, B,
    // zero and the closing zero.
    std::string list;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find('/', start);
        if (end == std::string::npos)
            end = names.size();
        if (end > start)
            list += names.substr(start, end - start) + '\0';
        start = end + 1;
    }
    // The extra zero ends the list. With no names it is the only character, which the API reads as
    // a list without entries.
    return list + '\0';
}

// The codes the options name, with SERVICE_NO_CHANGE for those not given; false on a bad word.
struct Codes {
    // change_config can hand these defaults straight to the API, which then keeps the stored
    // setting; create has to replace them.
    DWORD type = SERVICE_NO_CHANGE;
    DWORD start = SERVICE_NO_CHANGE;
    DWORD error_control = SERVICE_NO_CHANGE;
};

// Stops at the first word that has no code, by which time codes may be partly filled, so callers
// must not use it after false. Both callers run this before they open the manager, so a bad word
// counts as bad usage and changes nothing.
bool codes_of(const ConfigOptions& options, Codes& codes) {
    if (!options.type_words.empty()) {
        auto type = type_from_words(options.type_words);
        if (!type)
            return false;
        codes.type = *type;
    }
    if (options.start) {
        auto start = start_type_from_word(*options.start);
        if (!start)
            return false;
        codes.start = *start;
    }
    if (options.error_control) {
        auto level = error_control_from_word(*options.error_control);
        if (!level)
            return false;
        codes.error_control = *level;
    }
    return true;
}

// Null says "not given", which a pointer to "" does not. The pointer leads into the optional's own
// string and is good only while that lives unchanged.
const char* text_or_null(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

} // namespace

int query_config(const std::string& server, const std::string& name) {
    Handle manager = open_manager(server, SC_MANAGER_CONNECT);
    if (!manager)
        return tools::Refused;
    Handle service = open_service(manager.get(), name, SERVICE_QUERY_CONFIG);
    if (!service)
        return tools::Refused;
    DWORD needed = 0;
    // This call has no buffer and is meant to fail, leaving the size in needed. Only an error
    // other than the expected one is reported.
    if (!QueryServiceConfigA(service.get(), nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return report_failure("QueryServiceConfig");
    std::vector<BYTE> buffer(needed);
    // The struct sits at the start of the buffer and its strings may lie behind it, so the buffer
    // must last until print_config is done.
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
    if (!QueryServiceConfigA(service.get(), config, needed, &needed))
        return report_failure("QueryServiceConfig");
    print_config(name, *config);
    return tools::Done;
}

int create(const std::string& server, const std::string& name, const ConfigOptions& options) {
    Codes codes;
    if (!codes_of(options, codes)) {
        std::fprintf(stderr, "[SC] CreateService: unknown --type, --start or --error word\n");
        return tools::UsageError;
    }
    Handle manager = open_manager(server, SC_MANAGER_CREATE_SERVICE);
    if (!manager)
        return tools::Refused;
    std::string dependencies = dependency_list(options.dependencies.value_or(""));
    Handle service(
        CreateServiceA(manager.get(), name.c_str(), text_or_null(options.display_name), SERVICE_ALL_ACCESS,
                       codes.type == SERVICE_NO_CHANGE ? SERVICE_WIN32_OWN_PROCESS : codes.type,
                       codes.start == SERVICE_NO_CHANGE ? SERVICE_DEMAND_START : codes.start,
                       codes.error_control == SERVICE_NO_CHANGE ? SERVICE_ERROR_NORMAL : codes.error_control,
                       options.binary_path.value_or("").c_str(), text_or_null(options.group), nullptr,
                       dependencies.data(), text_or_null(options.object_name), nullptr));
    if (!service)
        return report_failure("CreateService");
    if (options.changes_program()) {
        if (int failed = set_program(service.get(), options)) {
            // Half a service is none: one the manager would start as a dispatcher's program.
            DeleteService(service.get());
            return failed;
        }
    }
    std::printf("[SC] CreateService SUCCESS\n");
    return tools::Done;
}

int change_config(const std::string& server, const std::string& name, const ConfigOptions& options) {
    Codes codes;
    if (!codes_of(options, codes)) {
        std::fprintf(stderr, "[SC] ChangeServiceConfig: unknown --type, --start or --error word\n");
        return tools::UsageError;
    }
    Handle manager = open_manager(server, SC_MANAGER_CONNECT);
    if (!manager)
        return tools::Refused;
    Handle service = open_service(manager.get(), name, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG);
    if (!service)
        return tools::Refused;
    std::optional<std::string> dependencies;
    if (options.dependencies)
        dependencies = dependency_list(*options.dependencies);
    if (options.changes_program()) {
        if (int failed = set_program(service.get(), options))
            return failed;
    }
    if (!ChangeServiceConfigA(service.get(), codes.type, codes.start, codes.error_control,
                              text_or_null(options.binary_path), text_or_null(options.group), nullptr,
                              dependencies ? dependencies->data() : nullptr,
                              text_or_null(options.object_name), nullptr, text_or_null(options.display_name)))
        return report_failure("ChangeServiceConfig");
    std::printf("[SC] ChangeServiceConfig SUCCESS\n");
    return tools::Done;
}

// Opens the service with the DELETE right alone, which is all that DeleteService needs. The call
// does not stop a running service; its entry goes once it has stopped and the open handles to it
// are closed.
int remove(const std::string& server, const std::string& name) {
    Handle manager = open_manager(server, SC_MANAGER_CONNECT);
    if (!manager)
        return tools::Refused;
    Handle service = open_service(manager.get(), name, DELETE);
    if (!service)
        return tools::Refused;
    if (!DeleteService(service.get()))
        return report_failure("DeleteService");
    std::printf("[SC] DeleteService SUCCESS\n");
    return tools::Done;
}

} // namespace sc
