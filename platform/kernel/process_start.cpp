// WinExec: starts the program of a Windows-style command line and does not wait for it.
#include "core/spawn_attributes.h"
#include "core/system.h"
#include "core/windows_command_line.h"

#include <ntsys/kernel.h>

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr UINT started = 33; // Any value above 31 means success.

UINT fail(DWORD error) {
    SetLastError(error);
    return static_cast<UINT>(error);
}

} // namespace

// The result is either a failure code from one of the checks or 33 once the child exists. What the
// program does after that is not reported.
extern "C" UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow) {
    namespace cl = ntsys::command_line;
    if (!lpCmdLine)
        return fail(ERROR_INVALID_PARAMETER);
    auto arguments = cl::argument_vector(lpCmdLine);
    auto program = cl::find_program(arguments[0], cl::program_search_folders());
    if (program.is_error())
        return fail(program.error().win32_code());
    // The line travels unchanged beside the split arguments, so the child's GetCommandLineA can
    // return the exact text instead of one rebuilt from argv.
    auto environment = cl::child_environment(environ, lpCmdLine, uCmdShow);
    auto argv = cl::null_terminated_pointers(arguments);
    auto envp = cl::null_terminated_pointers(environment);
    ntsys::SpawnAttributes attributes;
    pid_t pid = -1;
    int result =
        ::posix_spawn(&pid, program.value().c_str(), nullptr, attributes.get(), argv.data(), envp.data());
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (result != 0)
        return fail(ntsys::Error::from_errno("posix_spawn", result).win32_code());
    // A finished child stays a zombie until somebody waits for it, and this call returns at once.
    ntsys::system::reap_in_background(pid);
    return started;
}
