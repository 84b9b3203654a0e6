// The tool takes Windows-style switches ("/v NAME", "/s"); they become the long options of the parser.
#pragma once

#include <string>
#include <vector>

namespace reg {

// Arguments with every known "/x" switch (any letter case) replaced by its "--long" form.
std::vector<std::string> translate_switches(int argc, char** argv);

} // namespace reg
