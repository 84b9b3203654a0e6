#include "tool_command_line.h"

#include <algorithm>

namespace tools {

std::optional<int> parse_command_line(CLI::App& app, std::vector<std::string> arguments, const Check& check) {
    // CLI11 takes a vector last argument first.
    std::reverse(arguments.begin(), arguments.end());
    try {
        app.parse(arguments);
        if (check)
            check();
    } catch (const CLI::ParseError& error) {
        // Help prints to standard output and counts as done; anything else is a usage error.
        return app.exit(error) == 0 ? Done : UsageError;
    }
    return std::nullopt;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, const Check& check) {
    return parse_command_line(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc), check);
}

} // namespace tools
