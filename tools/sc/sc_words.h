// The words sc prints for the service API's codes, and the codes its options name.
#pragma once

#include <ntsys/scm.h>

#include <optional>
#include <string>
#include <vector>

namespace sc {

std::string type_words(DWORD type);
std::string state_words(DWORD state);
std::string accepted_words(DWORD accepted);
std::string start_type_words(DWORD start_type);
std::string error_control_words(DWORD error_control);

// "own", "share", "interact", "kernel", "filesys" combined; nothing for an unknown word.
std::optional<DWORD> type_from_words(const std::vector<std::string>& words);
std::optional<DWORD> start_type_from_word(const std::string& word);
std::optional<DWORD> error_control_from_word(const std::string& word);

} // namespace sc
