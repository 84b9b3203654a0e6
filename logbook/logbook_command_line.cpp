/*
 * Turns the arguments into a StartView in one pass, each option writing its value into the
 * matching field, so the last of a repeated option wins. The first argument that fails ends the
 * parsing with a reason in error.
 */
#include "logbook_command_line.h"

namespace logbook {

const char* const usage_text = "Usage: Logbook [--computer NAME] [--log NAME] [--source NAME]\n"
                               "Opens the event log of the computer (this one without --computer) at the\n"
                               "log named, or at the entries of one source in its own log.";

namespace {

bool valid_value(const std::string& value) {
    return !value.empty() && value.size() <= 256 && value.find('\0') == std::string::npos;
}

} // namespace

std::optional<StartView> parse_command_line(const std::vector<std::string>& arguments, std::string& error) {
    StartView view;
    for (size_t at = 0; at < arguments.size(); ++at) {
        std::string name = arguments[at];
        std::optional<std::string> value;
        // Only the first equals sign splits, so --log=a=b gives the log a=b.
        if (size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        std::string* target = name == "--computer" ? &view.computer
                              : name == "--log"    ? &view.log
                              : name == "--source" ? &view.source
                                                   : nullptr;
        if (!target) {
            error = "Unknown argument: " + name;
            return std::nullopt;
        }
        if (!value) {
            if (at + 1 >= arguments.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            // The value is stepped over here, so the loop does not take it for an option.
            value = arguments[++at];
        }
        // Catches --log= too, whose value is present but empty.
        if (!valid_value(*value)) {
            error = name + " needs a value";
            return std::nullopt;
        }
        *target = *value;
    }
    // FARPC becomes \\FARPC; a name already given with the backslashes is kept.
    if (!view.computer.empty() && view.computer.rfind("\\\\", 0) != 0)
        view.computer = "\\\\" + view.computer;
    return view;
}

} // namespace logbook
