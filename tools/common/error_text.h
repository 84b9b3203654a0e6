// The system's text for an error number, as the tools print it.
#pragma once

#include <ntsys/types.h>

#include <string>

namespace tools {

// The system's text without its line end; "error N" when the system has none.
std::string system_text(DWORD error);
// "error N: " and the system's text.
std::string error_text(DWORD error);
// Writes what the remote shell said when reaching another computer failed, if it said anything, to
// standard error: the system's text names the kind of failure, the shell's own words the detail.
void print_remote_shell_message();

} // namespace tools
