#include "tool_command_line.h"

#include <algorithm>
#include <cstdio>

namespace tools {

namespace {

// What every tool's help ends with, unless its own text already says it.
constexpr const char* kExitCodes =
    "Exit codes: 0 done, 1 the system refused (its error text goes to standard error), 2 bad usage.";

void add_exit_codes(CLI::App& app) {
    if (app.get_footer().empty() && app.get_description().find("Exit codes") == std::string::npos)
        app.footer(kExitCodes);
}

// A word where a command goes that is none of the tool's commands, as CLI11 is left holding it.
std::optional<std::string> unknown_command(CLI::App& app) {
    if (app.get_subcommands({}).empty())
        return std::nullopt;
    for (const std::string& word : app.remaining()) {
        if (!word.starts_with("-"))
            return word;
    }
    return std::nullopt;
}

void say_unknown_command(CLI::App& app, const std::string& word) {
    std::string known;
    for (const CLI::App* command : app.get_subcommands({}))
        known += (known.empty() ? "" : ", ") + command->get_name();
    std::fprintf(stderr,
                 "%s: unknown command \"%s\" (the commands: %s)\nRun with --help for more information.\n",
                 app.get_name().c_str(), word.c_str(), known.c_str());
}

} // namespace

std::optional<int> parse_command_line(CLI::App& app, std::vector<std::string> arguments, const Check& check) {
    add_exit_codes(app);
    // CLI11 takes a vector last argument first.
    std::reverse(arguments.begin(), arguments.end());
    try {
        app.parse(arguments);
        if (check)
            check();
    } catch (const CLI::ParseError& error) {
        if (auto word = unknown_command(app); word && error.get_exit_code() != 0) {
            say_unknown_command(app, *word);
            return UsageError;
        }
        // Help prints to standard output and counts as done; anything else is a usage error.
        return app.exit(error) == 0 ? Done : UsageError;
    }
    return std::nullopt;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, const Check& check) {
    // The usage line names the program as it is called, without its folder.
    if (app.get_name().empty())
        app.name(called_name(argc, argv, ""));
    return parse_command_line(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc), check);
}

std::string called_name(int argc, char** argv, const std::string& otherwise) {
    if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0')
        return otherwise;
    std::string called = argv[0];
    return called.substr(called.rfind('/') + 1);
}

} // namespace tools
