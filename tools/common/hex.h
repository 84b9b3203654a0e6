// Bytes as hex digits and back, as the tools show and take raw data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

// Two upper-case digits a byte, nothing between.
std::string hex_bytes(std::string_view data);
// The number in upper-case digits, padded with zeros to at least `digits`.
std::string hex_number(unsigned long value, int digits);
// The bytes of pairs of hex digits in either case; the characters in `skipped` may stand between
// them. Nothing for any other character or an odd number of digits.
std::optional<std::string> bytes_from_hex(std::string_view text, std::string_view skipped = {});

} // namespace tools
