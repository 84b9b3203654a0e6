/*
 * Splits a key's text into computer, root and path, then looks the root up in a table by its short
 * or long name, ignoring case. The path is not checked against the registry.
 */
#include "reg_path.h"

#include <strings.h>

namespace reg {

namespace {

struct Root {
    const char* short_name;
    const char* long_name;
    HKEY key;
};

const Root roots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                      {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                      {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER}};

} // namespace

std::optional<KeyName> parse_key_name(const std::string& whole) {
    std::string text = whole;
    std::string computer;
    if (text.rfind("\\\\", 0) == 0) {
        std::size_t end = text.find('\\', 2);
        // Refuses \\BOX with no root after it, and an empty computer name. \\BOX\HKLM\Software
        // gives BOX and leaves HKLM\Software.
        if (end == std::string::npos || end == 2)
            return std::nullopt;
        computer = text.substr(2, end - 2);
        text = text.substr(end + 1);
    }
    std::size_t slash = text.find('\\');
    std::string root = text.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    for (const Root& candidate : roots) {
        if (::strcasecmp(root.c_str(), candidate.short_name) == 0 ||
            ::strcasecmp(root.c_str(), candidate.long_name) == 0)
            return KeyName{candidate.key, candidate.long_name, path, computer};
    }
    return std::nullopt;
}

} // namespace reg
