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
    std::string computer;  // The computer of a "\\\\NAME\\..." key; empty for this one.

    std::string full() const {
        std::string shown = computer.empty() ? root_name : "\\\\" + computer + "\\" + root_name;
        return path.empty() ? shown : shown + "\\" + path;
    }
};

// Nothing when the root is not one of HKLM, HKCR, HKCU or their long forms. A "\\\\NAME\\" in front
// names another computer.
std::optional<KeyName> parse_key_name(const std::string& text);

} // namespace reg
