// The system's text for a Windows error number.
#pragma once

#include <ntsys/types.h>

#include <string>

// The text FormatMessageA gives for the number, without its final CR LF; empty when there is none.
std::u16string GetAPIErrorText(LONG number);
