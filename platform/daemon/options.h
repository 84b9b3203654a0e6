// What ntsysd was told on its command line.
#pragma once

#include "daemon/base/client_limits.h"

#include <cstddef>
#include <string>

namespace ntsys::daemon {

struct Options {
    std::string root;          // The instance root folder.
    std::string computer_name; // Overrides the stored computer name when not empty.
    std::string admin_group;   // Members of this group are administrators too.
    bool daemonize = false;    // Detach from the starter and its terminal.
    int ready_fd = -1;         // With daemonize: a pipe that learns when the socket answers.
    bool stdio_bridge = false; // Relay standard input and output to the socket of the root.
    bool stop = false;         // Stop the running daemon of the root and wait until it has gone.
    Limits limits;             // What clients may hold of the daemon.
};

// Parses the command line; returns false with the exit code to use when the program should end.
bool parse_options(int argc, char** argv, Options& options, int& exit_code);

} // namespace ntsys::daemon
