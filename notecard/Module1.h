// The start-up module: hands the command line's message to the window and shows it.
#pragma once

#include <QString>

#include <string_view>

class frmMsg;

namespace Module1 {

// The message of a command line: everything after the program name and the blanks that follow it,
// verbatim. The program name may be quoted.
QString MessageOf(std::string_view xstrCommandLine);

// The program's entry routine; the program lives on while the window is loaded.
void Main(frmMsg& form);

} // namespace Module1
