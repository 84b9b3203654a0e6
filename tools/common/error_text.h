// The system's text for an error number, as the tools print it.
#pragma once

#include <ntsys/types.h>

#include <string>

namespace tools {

// The system's text without its line end; "error N" when the system has none.
std::string system_text(DWORD error);
// "error N: " and the system's text.
std::string error_text(DWORD error);
// Writes to standard error what explains the failure beyond the system's text: what the remote shell
// said when reaching another computer failed, or, when no daemon answers for the instance that
// NTSYS_ROOT names (which no program starts by itself), how to start one.
void print_failure_detail(DWORD error);

} // namespace tools
