// The commands of sc. Each returns the tool's exit code; when the service API refuses, the error and
// its text are printed on standard error.
#pragma once

#include "common/exit_code.h"

#include <ntsys/sc_handle.h>

#include <optional>
#include <string>
#include <vector>

namespace sc {

using Handle = ntsys::ScHandle;

// Prints "[SC] <call> FAILED <n>:" and the system's text for the last error; gives 1.
int report_failure(const std::string& call);
// The manager of the computer ("" for this one), or nothing after reporting the failure.
Handle open_manager(const std::string& server, DWORD access);
Handle open_service(SC_HANDLE manager, const std::string& name, DWORD access);

struct WaitOptions {
    bool wait = false; // Poll until the requested state is reached.
    int timeout_seconds = 30;
};

int query(const std::string& server, const std::optional<std::string>& name, DWORD type, DWORD state);
int enum_dependents(const std::string& server, const std::string& name);
int start(const std::string& server, const std::string& name, const std::vector<std::string>& arguments,
          const WaitOptions& wait);
// Sends a control code; with --wait, polls until the state that the code aims at.
int control(const std::string& server, const std::string& name, DWORD code, const WaitOptions& wait);

// Prints a status record the way query and the controls show it.
void print_status(const std::string& name, const std::string& display_name, const SERVICE_STATUS& status);

struct ConfigOptions {
    std::optional<std::string> binary_path;
    std::vector<std::string> type_words;
    std::optional<std::string> start;
    std::optional<std::string> error_control;
    std::optional<std::string> display_name;
    std::optional<std::string> dependencies; // Names separated by "/".
    std::optional<std::string> group;
    std::optional<std::string> object_name;
    // An ordinary program (sc_program_commands.cpp): --plain, --ready, --workdir, --env.
    bool plain = false;
    std::optional<std::string> ready;
    std::optional<std::string> working_folder;
    std::vector<std::string> environment;

    bool changes_program() const { return plain || ready || working_folder || !environment.empty(); }
};

struct FailureOptions {
    unsigned reset_seconds = 0;
    std::string actions; // "restart/5000/none/0/...": type and delay in ms, each separated by "/".
};

// Sets how an ordinary program runs; 0 when done, else the exit code after reporting.
int set_program(SC_HANDLE service, const ConfigOptions& options);
// The program's STATUS= text under a status, when it has one.
void print_status_text(SC_HANDLE service);
int failure(const std::string& server, const std::string& name, const FailureOptions& options);
int query_failure(const std::string& server, const std::string& name);

int query_config(const std::string& server, const std::string& name);
int create(const std::string& server, const std::string& name, const ConfigOptions& options);
int change_config(const std::string& server, const std::string& name, const ConfigOptions& options);
int remove(const std::string& server, const std::string& name);

} // namespace sc
