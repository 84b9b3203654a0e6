/*
 * Builds the parser's argument list by looking up each argument after the program's name in a
 * small table. The whole argument must match, letter case aside: "/VE" becomes "--empty-value",
 * while "/value" passes unchanged.
 */
#include "windows_switches.h"

#include <strings.h>

namespace reg {

namespace {

struct Switch {
    const char* windows;
    const char* option;
};

const Switch switches[] = {{"/v", "--value"}, {"/ve", "--empty-value"}, {"/s", "--recurse"}, {"/t", "--type"},
                           {"/d", "--data"},  {"/f", "--force"},        {"/?", "--help"}};

} // namespace

std::vector<std::string> translate_switches(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        for (const Switch& entry : switches) {
            if (::strcasecmp(argument.c_str(), entry.windows) == 0) {
                argument = entry.option;
                break;
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

} // namespace reg
