// Windows-style command lines: splitting them, finding the program they name, and handing the line
// over to the started program. Shared by WinExec and by the service control manager's ImagePath.
#pragma once

#include "core/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace ntsys::command_line {

// The program as written (without its quotes) and everything after it and the blanks that follow it.
struct ProgramAndRest {
    std::string program;
    std::string rest;
};
ProgramAndRest split_program(std::string_view command_line);

// Splits arguments the Windows way: blanks separate, quotes group, "" inside quotes and \" give a quote,
// backslashes count only before a quote.
std::vector<std::string> split_arguments(std::string_view text);

// The argument vector of a command line: the program as written, then the split rest.
std::vector<std::string> argument_vector(std::string_view command_line);

// A command line whose argument_vector() gives the arguments back, for a process started without one.
std::string join_arguments(const std::vector<std::string>& arguments);

// Where a bare program name is looked for: the running program's own folder, the current folder,
// then each folder of PATH.
std::vector<std::string> program_search_folders();

// Finds the program file. A name with a '/' is looked up in its own folder only. Letter case and an
// ".exe" ending are ignored, an exact match wins. A file that the caller may not execute is passed
// over; when nothing else is found it gives ERROR_ACCESS_DENIED, else ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND.
ErrorOr<std::string> find_program(std::string_view name, const std::vector<std::string>& folders);

// The environment variables that carry the command line and the window style to the child.
inline constexpr const char* command_line_variable = "NTSYS_COMMAND_LINE";
inline constexpr const char* show_window_variable = "NTSYS_SHOW_WINDOW";

// The parent's environment without an earlier hand-over, plus this one.
std::vector<std::string> child_environment(char** parent_environment, std::string_view command_line,
                                           unsigned show_window);

// The argv / envp form of a list of texts: pointers into them, then a null pointer.
std::vector<char*> null_terminated_pointers(std::vector<std::string>& texts);

} // namespace ntsys::command_line
