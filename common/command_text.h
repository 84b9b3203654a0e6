// Texts the service hosts take from their command line and give to Notecard.
#pragma once

#include <ntsys/types.h>

#include <string>

// The text after the program name on a command line, without the blanks that follow the name.
std::u16string CommandArguments(const std::string& command_line);

// ASCII letters in lower case; the switches are ASCII, other characters stay as they are.
std::u16string LowerCase(std::u16string text);

// The text of a custom control code with a visible effect (128 to 130), or empty for any other code.
std::u16string CustomControlText(LONG code);
