// Lists of zero-terminated texts ending with one more zero, as the service API passes dependencies.
#pragma once

#include <string>
#include <vector>

namespace ntsys::scm {

std::vector<std::string> split_multi_string(const char* texts);
// The bytes of the list, with every terminator: "a\0b\0\0"; an empty list is "\0\0".
std::string join_multi_string(const std::vector<std::string>& texts);

} // namespace ntsys::scm
