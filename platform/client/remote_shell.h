// The remote-shell process that carries a connection to another computer's daemon.
#pragma once

#include "core/fd.h"

#include <ntsys/types.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace ntsys::client {

// The running remote shell: it ends once its stream is closed; dropping this waits a moment for
// that and then kills it, so no shell outlives its connection. Only the process that started it
// ends it (a forked child's copy leaves it alone).
class ShellProcess {
  public:
    ShellProcess() = default;
    ShellProcess(pid_t pid, Fd errors);
    ShellProcess(ShellProcess&& other) noexcept;
    ShellProcess& operator=(ShellProcess&& other) noexcept;
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;
    ~ShellProcess();

    // Kills the shell now and reaps it.
    void kill();
    // What the shell wrote to its standard error so far.
    std::string errors() const;

  private:
    void end(int grace_ms);

    pid_t m_pid = -1;   // The shell, while it may run.
    pid_t m_owner = -1; // The process that started it.
    Fd m_errors;        // A memory file holding the shell's standard error.
};

// Starts the program of the argument vector (no shell reads it) with its standard input and output
// on one end of a new socket pair; `stream` is the other end. RPC_S_SERVER_UNAVAILABLE when it
// cannot be started.
DWORD start_remote_shell(const std::vector<std::string>& arguments, Fd& stream, ShellProcess& process);

// The error a connection attempt gives when the shell failed, from what it wrote: an unknown host
// ERROR_BAD_NETPATH, a host key that is unknown or changed ERROR_MUTUAL_AUTH_FAILED (a forged
// answer is no rights problem), a refused key ERROR_ACCESS_DENIED, anything else (no answer, no
// daemon there) RPC_S_SERVER_UNAVAILABLE.
DWORD shell_failure_error(const std::string& errors);

// Keeps what a failed shell wrote for this thread's NtsysGetRemoteShellMessage; empty forgets it.
void note_shell_message(std::string errors);

} // namespace ntsys::client
