// Key paths and names as they arrive from clients: checked once, then compared without letter case.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ntsys::daemon {

// The ASCII lower-case form under which names are compared; other bytes stay as they are.
std::string fold_name(std::string_view name);
bool names_equal(std::string_view a, std::string_view b);
// Whether a comes before b when both are folded, bytes compared as unsigned.
bool folded_less(std::string_view a, std::string_view b);
// The first eight folded bytes as one number, zeros past the end: of two names without zero bytes,
// the smaller prefix belongs to the name folded_less puts first, and equal ones leave it open.
std::uint64_t folded_prefix(std::string_view name);

// The key names of a path with "\\" between them; an empty path names the key it starts from.
// Fails with ERROR_INVALID_PARAMETER for an empty name, a name over NTSYS_MAX_KEY_NAME, a zero
// byte, or a path over NTSYS_MAX_KEY_PATH.
ErrorOr<std::vector<std::string_view>> split_key_path(std::string_view path);

// Fails with ERROR_INVALID_PARAMETER for a value name over NTSYS_MAX_VALUE_NAME or with a zero byte.
ErrorOr<void> check_value_name(std::string_view name);

} // namespace ntsys::daemon
