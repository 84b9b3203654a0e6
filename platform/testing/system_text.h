// The system's text for an error as a tool prints it, for tests that look for it in a tool's output.
#pragma once

#include <ntsys/kernel.h>

#include <string>

namespace ntsys::testing {

// FormatMessageA's text of the system table, without its line end.
inline std::string system_text(DWORD error) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                   sizeof(text), nullptr);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace ntsys::testing
