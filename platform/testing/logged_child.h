// A program started in the background for a test, its output appended to a log file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ntsys::testing {

// Forks and runs arguments[0] with the test's environment, where each "NAME=VALUE" of environment
// stands instead of the test's own NAME. The child dies with the test, so a test that dies leaves
// nothing behind. Returns the child's pid, or -1 when no child could be made.
pid_t start_logged_child(std::vector<std::string> arguments, const std::string& log,
                         std::vector<std::string> environment = {});

} // namespace ntsys::testing
