/*
 * Carries out the status, start and control commands by opening the service control manager, then
 * the service, with just the rights the command needs. Each failing step prints its own report and
 * gives Refused, so callers only pass the result on. Start and control can go on into
 * wait_for_state, which shows progress on standard error until the wanted state, a stop or the
 * deadline. Status blocks go to standard output.
 */
#include "sc_commands.h"

#include "common/error_text.h"
#include "common/visible_text.h"
#include "sc_words.h"

#include <ntsys/kernel.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace sc {

// The error code is taken first, because the output calls that follow may change it. Returning
// Refused lets callers report and leave in one statement.
int report_failure(const std::string& call) {
    DWORD error = GetLastError();
    std::fprintf(stderr, "[SC] %s FAILED %lu:\n\n%s\n", call.c_str(), static_cast<unsigned long>(error),
                 tools::system_text(error).c_str());
    tools::print_failure_detail(error);
    return tools::Refused;
}

// An empty server name becomes null, which means this computer. A failure is already reported when
// the empty handle comes back, so callers must not report it again.
Handle open_manager(const std::string& server, DWORD access) {
    Handle manager(OpenSCManagerA(server.empty() ? nullptr : server.c_str(), nullptr, access));
    if (!manager)
        report_failure("OpenSCManager");
    return manager;
}

Handle open_service(SC_HANDLE manager, const std::string& name, DWORD access) {
    Handle service(OpenServiceA(manager, name.c_str(), access));
    if (!service)
        report_failure("OpenService");
    return service;
}

// The type is printed in hex because it is a set of bits, the state in decimal. An empty display
// name leaves its line out, as for callers that know only the service name.
void print_status(const std::string& name, const std::string& display_name, const SERVICE_STATUS& status) {
    std::printf("\nSERVICE_NAME: %s\n", tools::visible(name).c_str());
    if (!display_name.empty())
        std::printf("DISPLAY_NAME: %s\n", tools::visible(display_name).c_str());
    std::printf("        TYPE               : %-4lx %s\n", static_cast<unsigned long>(status.dwServiceType),
                type_words(status.dwServiceType).c_str());
    std::printf("        STATE              : %-4lu %s\n", static_cast<unsigned long>(status.dwCurrentState),
                state_words(status.dwCurrentState).c_str());
    std::printf("                                (%s)\n", accepted_words(status.dwControlsAccepted).c_str());
    std::printf("        WIN32_EXIT_CODE    : %lu  (0x%lx)\n",
                static_cast<unsigned long>(status.dwWin32ExitCode),
                static_cast<unsigned long>(status.dwWin32ExitCode));
    std::printf("        SERVICE_EXIT_CODE  : %lu  (0x%lx)\n",
                static_cast<unsigned long>(status.dwServiceSpecificExitCode),
                static_cast<unsigned long>(status.dwServiceSpecificExitCode));
    std::printf("        CHECKPOINT         : 0x%lx\n", static_cast<unsigned long>(status.dwCheckPoint));
    std::printf("        WAIT_HINT          : 0x%lx\n", static_cast<unsigned long>(status.dwWaitHint));
}

namespace {

int query_one(SC_HANDLE manager, const std::string& name) {
    Handle service = open_service(manager, name, SERVICE_QUERY_STATUS);
    if (!service)
        return tools::Refused;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status))
        return report_failure("QueryServiceStatus");
    print_status(name, "", status);
    print_status_text(service.get());
    return tools::Done;
}

// The two-call sizing: measure, then read the whole list in one buffer, following the resume handle.
int query_all(SC_HANDLE manager, DWORD type, DWORD state) {
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        // The measuring call may move the resume handle, so its old value is kept and put back;
        // otherwise the reading call could skip entries.
        DWORD measured_from = resume;
        // Success without any buffer means that there is nothing to list.
        if (EnumServicesStatusA(manager, type, state, nullptr, 0, &needed, &count, &resume))
            return tools::Done;
        if (GetLastError() != ERROR_MORE_DATA)
            return report_failure("EnumServicesStatus");
        std::vector<BYTE> buffer(needed);
        resume = measured_from;
        BOOL done =
            EnumServicesStatusA(manager, type, state, reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                needed, &needed, &count, &resume);
        // The list can grow between the two calls. ERROR_MORE_DATA then still leaves the entries
        // that fitted, and the next round goes on from the resume handle.
        if (!done && GetLastError() != ERROR_MORE_DATA)
            return report_failure("EnumServicesStatus");
        auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buffer.data());
        // The names point into the buffer, so they are printed before it is freed at the end of
        // the round.
        for (DWORD i = 0; i < count; ++i)
            print_status(entries[i].lpServiceName, entries[i].lpDisplayName, entries[i].ServiceStatus);
        // A round that brought no entries ends the listing, as going on could repeat it forever.
        if (done || count == 0)
            return tools::Done;
    }
}

// The state each control aims at, for --wait; 0 when there is nothing to wait for.
DWORD target_state(DWORD code) {
    switch (code) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_STOPPED;
    case SERVICE_CONTROL_PAUSE:
        return SERVICE_PAUSED;
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_RUNNING;
    // No service state has the value 0, the lowest being SERVICE_STOPPED with 1, so 0 is free to
    // mean "no wait".
    default:
        return 0;
    }
}

// The status once it is the one wanted (or stopped), or after about a second; a computer whose
// daemon cannot wait is asked again after a while instead.
bool next_status(SC_HANDLE service, DWORD wanted, SERVICE_STATUS& status) {
    // A timeout counts as an answer: it lets wait_for_state refresh its line and look at the
    // deadline about once a second.
    if (NtsysWaitServiceStatus(service, wanted, 1000, &status) || GetLastError() == WAIT_TIMEOUT)
        return true;
    // Only ERROR_INVALID_FUNCTION leads to plain polling. On false the last error is still the one
    // that wait_for_state reports.
    if (GetLastError() != ERROR_INVALID_FUNCTION || !QueryServiceStatus(service, &status))
        return false;
    // The pause is skipped once the state is reached; otherwise it holds polling to about ten
    // queries a second.
    if (status.dwCurrentState != wanted)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

// Waits until the state is reached; a progress line counts the seconds. Gives 1 at the deadline,
// or when the service stopped while another state was awaited.
int wait_for_state(SC_HANDLE service, const std::string& name, DWORD wanted, int timeout_seconds) {
    // The steady clock keeps the deadline right when the system time is changed.
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(timeout_seconds);
    SERVICE_STATUS status{};
    for (;;) {
        if (!next_status(service, wanted, status))
            return report_failure("QueryServiceStatus");
        auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        // The carriage return makes each round overwrite the line before, and standard error keeps
        // it out of redirected results.
        std::fprintf(stderr, "\rWaiting for %s to be %s: %s, %lds of %ds", tools::visible(name).c_str(),
                     state_words(wanted).c_str(), state_words(status.dwCurrentState).c_str(),
                     static_cast<long>(waited.count()), timeout_seconds);
        // Tested before the stopped check, since for a stop command SERVICE_STOPPED is the
        // success. It also lets a state reached right at the deadline count.
        if (status.dwCurrentState == wanted)
            break;
        // The deadline is looked at between waits of up to a second, so a limit of 30 may end
        // nearer to 31.
        if (status.dwCurrentState == SERVICE_STOPPED || std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "\n[SC] %s did not reach %s\n", tools::visible(name).c_str(),
                         state_words(wanted).c_str());
            return tools::Refused;
        }
    }
    std::fprintf(stderr, "\n");
    print_status(name, "", status);
    return tools::Done;
}

} // namespace

int query(const std::string& server, const std::optional<std::string>& name, DWORD type, DWORD state) {
    Handle manager = open_manager(server, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager)
        return tools::Refused;
    // The type and state filters matter only for the list; a named service is shown whatever they
    // say.
    return name ? query_one(manager.get(), *name) : query_all(manager.get(), type, state);
}

int start(const std::string& server, const std::string& name, const std::vector<std::string>& arguments,
          const WaitOptions& wait) {
    Handle manager = open_manager(server, SC_MANAGER_CONNECT);
    if (!manager)
        return tools::Refused;
    // The query right is for what follows the start: the wait or the final status.
    Handle service = open_service(manager.get(), name, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!service)
        return tools::Refused;
    // The pointers borrow the text of arguments, which outlives the call, so nothing is copied.
    std::vector<LPCSTR> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    if (!StartServiceA(service.get(), static_cast<DWORD>(argv.size()), argv.data()))
        return report_failure("StartService");
    if (wait.wait)
        return wait_for_state(service.get(), name, SERVICE_RUNNING, wait.timeout_seconds);
    SERVICE_STATUS status{};
    // The service has been started by now, so a status that cannot be read only leaves the block
    // out and the result stays Done.
    if (QueryServiceStatus(service.get(), &status))
        print_status(name, "", status);
    return tools::Done;
}

int control(const std::string& server, const std::string& name, DWORD code, const WaitOptions& wait) {
    Handle manager = open_manager(server, SC_MANAGER_CONNECT);
    if (!manager)
        return tools::Refused;
    // Asks for the one right the code calls for, so an account with few rights can still use what
    // it was granted. Code 200 needs SERVICE_USER_DEFINED_CONTROL; pause, continue and the
    // remaining codes below 128 need SERVICE_PAUSE_CONTINUE.
    DWORD right = code == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                  : code == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                  : code >= 128                         ? SERVICE_USER_DEFINED_CONTROL
                                                        : SERVICE_PAUSE_CONTINUE;
    Handle service = open_service(manager.get(), name, right | SERVICE_QUERY_STATUS);
    if (!service)
        return tools::Refused;
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), code, &status))
        return report_failure("ControlService");
    // With a code such as 200 there is no target state, so even a requested wait falls through to
    // the status that ControlService returned.
    if (wait.wait && target_state(code) != 0)
        return wait_for_state(service.get(), name, target_state(code), wait.timeout_seconds);
    print_status(name, "", status);
    return tools::Done;
}

} // namespace sc
