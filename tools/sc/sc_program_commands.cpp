// sc's commands for ordinary programs run as services and for failure actions: the program level of
// ChangeServiceConfig2A behind create/config --plain, failure and qfailure, and the STATUS= text.
#include "common/visible_text.h"
#include "sc_commands.h"

#include <ntsys/kernel.h>

#include <charconv>
#include <cstdio>

namespace sc {

namespace {

// The program settings the service has now, so that config changes only what it names.
std::optional<NTSYS_SERVICE_PROGRAMA> current_program(SC_HANDLE service, std::vector<BYTE>& buffer) {
    DWORD needed = 0;
    if (!QueryServiceConfig2A(service, NTSYS_SERVICE_CONFIG_PROGRAM, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    buffer.resize(needed);
    if (!QueryServiceConfig2A(service, NTSYS_SERVICE_CONFIG_PROGRAM, buffer.data(), needed, &needed))
        return std::nullopt;
    return *reinterpret_cast<NTSYS_SERVICE_PROGRAMA*>(buffer.data());
}

std::string environment_block(const NTSYS_SERVICE_PROGRAMA& program, const std::vector<std::string>& added) {
    std::string block;
    for (const char* entry = program.lpEnvironment; entry && *entry; entry += std::string(entry).size() + 1)
        block += std::string(entry) + '\0';
    for (const auto& entry : added)
        block += entry + '\0';
    return block + '\0';
}

// "restart/5000/none/0": pairs of a word and a delay in milliseconds.
std::optional<std::vector<SC_ACTION>> parse_actions(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find('/', start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (words.size() % 2 != 0)
        return std::nullopt;
    std::vector<SC_ACTION> actions;
    for (size_t at = 0; at < words.size(); at += 2) {
        SC_ACTION action{};
        if (words[at] == "restart")
            action.Type = SC_ACTION_RESTART;
        else if (words[at] == "none" || words[at].empty())
            action.Type = SC_ACTION_NONE;
        else
            return std::nullopt;
        const std::string& delay = words[at + 1];
        if (delay.empty()) {
            action.Delay = 0;
        } else if (std::from_chars(delay.data(), delay.data() + delay.size(), action.Delay).ptr !=
                   delay.data() + delay.size()) {
            return std::nullopt;
        }
        actions.push_back(action);
    }
    return actions;
}

const char* action_word(SC_ACTION_TYPE type) {
    switch (type) {
    case SC_ACTION_RESTART:
        return "RESTART";
    case SC_ACTION_REBOOT:
        return "REBOOT";
    case SC_ACTION_RUN_COMMAND:
        return "RUN PROCESS";
    default:
        return "NONE";
    }
}

Handle service_on(const std::string& server, const std::string& name, DWORD access) {
    Handle manager = open_manager(server, SC_MANAGER_CONNECT);
    return manager ? open_service(manager.get(), name, access) : Handle();
}

} // namespace

int set_program(SC_HANDLE service, const ConfigOptions& options) {
    std::vector<BYTE> buffer;
    auto current = current_program(service, buffer);
    if (!current)
        return report_failure("QueryServiceConfig2");
    NTSYS_SERVICE_PROGRAMA program = *current;
    if (options.plain || options.ready)
        program.dwKind = options.ready == "notify" ? NTSYS_PROGRAM_NOTIFY : NTSYS_PROGRAM_SIMPLE;
    std::string folder =
        options.working_folder.value_or(program.lpWorkingDirectory ? program.lpWorkingDirectory : "");
    std::string environment = environment_block(program, options.environment);
    program.lpWorkingDirectory = folder.data();
    program.lpEnvironment = environment.data();
    if (!ChangeServiceConfig2A(service, NTSYS_SERVICE_CONFIG_PROGRAM, &program))
        return report_failure("ChangeServiceConfig2");
    return tools::Done;
}

void print_status_text(SC_HANDLE service) {
    DWORD needed = 0;
    if (NtsysQueryServiceStatusTextA(service, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= 1)
        return;
    std::string text(needed, '\0');
    if (NtsysQueryServiceStatusTextA(service, text.data(), needed, &needed))
        std::printf("        STATUS_TEXT        : %s\n", tools::visible(text.c_str()).c_str());
}

int failure(const std::string& server, const std::string& name, const FailureOptions& options) {
    auto actions = parse_actions(options.actions);
    if (!actions) {
        std::fprintf(stderr,
                     "[SC] ChangeServiceConfig2: --actions takes restart/MS or none/MS, separated by /\n");
        return tools::UsageError;
    }
    Handle service = service_on(server, name, SERVICE_CHANGE_CONFIG);
    if (!service)
        return tools::Refused;
    SERVICE_FAILURE_ACTIONSA failure{};
    failure.dwResetPeriod = options.reset_seconds;
    failure.cActions = static_cast<DWORD>(actions->size());
    failure.lpsaActions = actions->data();
    if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        return report_failure("ChangeServiceConfig2");
    std::printf("[SC] ChangeServiceConfig2 SUCCESS\n");
    return tools::Done;
}

int query_failure(const std::string& server, const std::string& name) {
    Handle service = service_on(server, name, SERVICE_QUERY_CONFIG);
    if (!service)
        return tools::Refused;
    DWORD needed = 0;
    if (!QueryServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return report_failure("QueryServiceConfig2");
    std::vector<BYTE> buffer(needed);
    if (!QueryServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed, &needed))
        return report_failure("QueryServiceConfig2");
    auto* failure = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer.data());
    std::printf("[SC] QueryServiceConfig2 SUCCESS\n\nSERVICE_NAME: %s\n", tools::visible(name).c_str());
    std::printf("        RESET_PERIOD (in seconds)    : %lu\n",
                static_cast<unsigned long>(failure->dwResetPeriod));
    std::printf("        REBOOT_MESSAGE               : \n        COMMAND_LINE                 : \n");
    for (DWORD at = 0; at < failure->cActions; ++at)
        std::printf("        %-29s: %s -- Delay = %lu milliseconds.\n", at == 0 ? "FAILURE_ACTIONS" : "",
                    action_word(failure->lpsaActions[at].Type),
                    static_cast<unsigned long>(failure->lpsaActions[at].Delay));
    return tools::Done;
}

} // namespace sc
