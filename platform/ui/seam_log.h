// The records of the platform's test seams: one JSON object a line, appended by one write each.
#pragma once

#include <string>
#include <string_view>

namespace ntsys::ui {

// The text as a JSON string with its quotes; CR, LF and other control characters are escaped so
// that a record stays on one line and gives UTF-8 text back byte for byte.
std::string json_string(std::string_view text);

// Microseconds since the Unix epoch, comparable between processes.
long long wall_clock_us();

// Appends one record line to the file named by the environment variable; false when the variable
// is unset or empty, which means the seam is off. Several processes may share one file.
bool append_seam_record(const char* variable, const std::string& json_object);

} // namespace ntsys::ui
