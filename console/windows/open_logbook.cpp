#include "open_logbook.h"

#include <ntsys/kernel.h>
#include <ntsys/text.h>
#include <ntsys/ui.h>

namespace helmdesk {

namespace {

// A name as one argument: quoted when it holds a blank, which a service's name may.
std::string argument(const std::u16string& text) {
    std::string value = ntsys::to_utf8(text);
    return value.find_first_of(" \t") == std::string::npos ? value : "\"" + value + "\"";
}

} // namespace

std::string logbook_command(const std::u16string& computer, const std::u16string& service) {
    std::string command = "Logbook";
    if (!computer.empty())
        command += " --computer " + argument(computer);
    return command + " --source " + argument(service);
}

bool open_logbook(const std::u16string& computer, const std::u16string& service) {
    return WinExec(logbook_command(computer, service).c_str(), SW_SHOWNORMAL) > 31;
}

} // namespace helmdesk
