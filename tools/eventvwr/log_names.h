// The logs of this computer as its registry lists them, and the log a source writes to.
#pragma once

#include <optional>
#include <string>

namespace eventvwr {

// The log that a name stands for, spelt as the computer spells it: a log's own name in any letter
// case, else the log that has a source of that name; nothing when it is neither.
std::optional<std::string> log_of_name(const std::string& name);

} // namespace eventvwr
