// JSON written by the platform and the tools: compact, one line, safe to show on a terminal.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace ntsys::json {

// Keeps the fields in the order they were added, so that a line reads the same every time.
using Object = nlohmann::ordered_json;

// The value as one line of JSON. Besides what JSON must escape, DEL, the C1 controls and the
// bidirectional controls are escaped too, so that no text in it can steer a terminal; text that is
// not UTF-8 has U+FFFD in place of each broken sequence.
std::string line(const Object& value);

// A text as a JSON string with its quotes, escaped as line() does.
std::string string(std::string_view text);

} // namespace ntsys::json
