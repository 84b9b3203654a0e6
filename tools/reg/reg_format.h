// Value types and data as the tool shows and takes them.
#pragma once

#include <ntsys/types.h>

#include <optional>
#include <string>

namespace reg {

std::string type_name(DWORD type);
std::optional<DWORD> type_of_name(const std::string& name);
// Data as one line: texts without their zero, lists joined by "\0", numbers in hex, bytes as hex digits.
std::string format_data(DWORD type, const std::string& data);
// The stored bytes for the data text of a type; nothing when the text does not fit the type.
std::optional<std::string> parse_data(DWORD type, const std::string& text);

} // namespace reg
