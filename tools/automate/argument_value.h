// Values on automate's command line and in its output: typed text to VARIANT and back.
#pragma once

#include <ntsys/com_ptr.h>

#include <optional>
#include <string>

namespace automate {

// "12" is a 32-bit integer (a larger whole number a double), "1.5" a double, "true"/"false" a
// Boolean, "[a,b,c]" an array of variants typed the same way, '...' in single quotes always text
// (in an array, commas and brackets inside the quotes belong to the element), anything else text.
// Nothing when an array or a quote in it is not closed, or when arrays nest deeper than any
// VARIANT may cross (NTSYS_MAX_ARRAY_NESTING); `problem` then says which, when given.
std::optional<ntsys::Variant> parse_value(const std::string& text, std::string* problem = nullptr);
// The value as automate prints it.
std::string format_value(const VARIANT& value);

} // namespace automate
