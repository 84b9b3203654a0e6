// One command on many computers: --server given more than once, or @found for the browse list.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tools {

struct Servers {
    std::vector<std::string> given; // As on the command line; empty for this computer.
    unsigned at_once = 16;          // Computers worked on at the same time.
    bool json = false;              // The tool's --json: one object per computer.
};

// --server (more than once, or @found) and --at-once on a tool's command line.
void add_server_options(CLI::App& app, Servers& servers, const std::string& help);

// True when the command goes to more than one computer.
bool many(const Servers& servers);

// The computers meant, once each, in the order given; @found stands for every computer of the
// browse list, by name. Names are without the leading backslashes.
std::vector<std::string> computer_names(const Servers& servers);

// Runs the command on each computer, at most at_once of them at the same time, each in a process of
// its own whose output is shown under the computer's name in the order given. With one computer
// the command runs here as it always did. Gives 1 when any of them failed.
int run_on_each(const Servers& servers, const std::function<int(const std::string& server)>& run);

} // namespace tools
