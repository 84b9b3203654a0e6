// Starts Logbook on one service's entries, on the computer the console shows.
#pragma once

#include <string>

namespace helmdesk {

// The command line that opens Logbook at the service's entries: "Logbook --source NAME", with
// "--computer \\NAME" for another computer.
std::string logbook_command(const std::u16string& computer, const std::u16string& service);
// Starts it without waiting; false when it could not be started.
bool open_logbook(const std::u16string& computer, const std::u16string& service);

} // namespace helmdesk
