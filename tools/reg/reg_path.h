// Key names as the tool takes them: a root (HKLM, HKEY_LOCAL_MACHINE, ...), then the path below it.
#pragma once

#include <ntsys/registry.h>

#include <optional>
#include <string>

namespace reg {

struct KeyName {
    HKEY root = nullptr;
    std::string root_name; // The long form, for output.
    std::string path;      // Below the root, without leading or trailing "\\"; may be empty.

    std::string full() const { return path.empty() ? root_name : root_name + "\\" + path; }
};

// Nothing when the root is not one of HKLM, HKCR, HKCU or their long forms.
std::optional<KeyName> parse_key_name(const std::string& text);

} // namespace reg
