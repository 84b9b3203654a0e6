// The tools' command lines through CLI11, ending the way every tool ends.
#pragma once

#include "exit_code.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Checks that need more than CLI11's own, run once the line is parsed; they throw
// CLI::ValidationError for a value that does not fit.
using Check = std::function<void()>;

// Parses the arguments (without the program's name). Gives the exit code when the tool ends here:
// Done after printing the help, UsageError after saying what is wrong; nothing when it goes on.
std::optional<int> parse_command_line(CLI::App& app, std::vector<std::string> arguments,
                                      const Check& check = {});
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, const Check& check = {});

// The name a tool was called by, without its folder: "ntsys-sc" through the package's link.
std::string called_name(int argc, char** argv, const std::string& otherwise);

} // namespace tools
