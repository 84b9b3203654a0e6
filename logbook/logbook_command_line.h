// Logbook's command line: Logbook [--computer NAME] [--log NAME] [--source NAME].
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace logbook {

struct StartView {
    std::string computer; // As the API takes it: "" for this computer, else "\\NAME".
    std::string log;      // Empty: the source's log, else Application.
    std::string source;   // Empty: every source.
};

// The view the arguments (without the program's name) ask for; none with the reason when they
// are not understood. "--name value" and "--name=value" both work.
std::optional<StartView> parse_command_line(const std::vector<std::string>& arguments, std::string& error);

extern const char* const usage_text;

} // namespace logbook
