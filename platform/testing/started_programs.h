// Finds the running processes that a test's instance started, e.g. the Notecard windows a service
// opened, by their program file and the NTSYS_ROOT they inherited.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ntsys::testing {

struct StartedProgram {
    pid_t pid = 0;
    std::string command_line; // The command line the starter handed over (NTSYS_COMMAND_LINE).
};

// Processes of the program built beside the tests whose NTSYS_ROOT is root.
std::vector<StartedProgram> running_programs_of(const std::string& program, const std::string& root);

} // namespace ntsys::testing
