// automate: creates a registered class by ProgID and gets, puts and calls its members by name.
#include "automation.h"

#include <cstdio>
#include <cstring>

namespace {

const char usage[] =
    "Usage: automate PROGID ACTION...\n"
    "Creates the class registered as PROGID and runs the actions on that one object, in order:\n"
    "  get NAME              prints the property\n"
    "  put NAME VALUE        sets the property\n"
    "  call NAME [ARG...]    calls the method with as many arguments as it takes and prints its result\n"
    "Then prints every property of the object whose name starts with \"Last\".\n"
    "Values: 12 is a 32-bit integer, 1.5 a double, true/false a Boolean, [a,b,c] an array,\n"
    "'12' (in single quotes) text, anything else text.\n"
    "The whole list is checked before the first action runs.\n"
    "Exit codes: 0 done, 1 no such class or member, or a call failed, 2 bad usage.\n";

} // namespace

int main(int argc, char** argv) {
    // No arguments is a mistake: the text goes to standard error with exit code 2. Asking for help
    // sends the same text to standard output with 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(usage, argc < 2 ? stderr : stdout);
        return argc < 2 ? tools::UsageError : tools::Done;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    automate::ExitCode code = tools::Done;
    std::string error;
    {
        // Lives in its own block so that it is destroyed, and its interface pointers released,
        // before CoUninitialize runs.
        automate::Automation automation;
        code = automate::Automation::create(argv[1], automation, error);
        if (code == tools::Done) {
            std::vector<automate::Action> actions;
            // argc is at least 2 here, so the range is valid; it is empty when only PROGID was
            // given.
            code = automation.plan(std::vector<std::string>(argv + 2, argv + argc), actions, error);
            if (code == tools::Done)
                code = automation.run(actions, error);
            // Runs whatever plan and run returned, as long as the object was created, and leaves
            // `code` alone, so an earlier failure still decides the exit code.
            automation.print_last_properties(stdout);
        }
    }
    if (code != tools::Done)
        std::fprintf(stderr, "automate: %s\n", error.c_str());
    CoUninitialize();
    return code;
}
