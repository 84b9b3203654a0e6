#include "daemon/registry/key_path.h"

#include <ntsys/registry.h>

#include <algorithm>

namespace ntsys::daemon {

namespace {

// Changes only A to Z, so bytes of UTF-8 sequences stay as they are, whatever the locale.
char fold_char(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

Error invalid(const char* why) {
    return Error::from_win32(ERROR_INVALID_PARAMETER, why);
}

} // namespace

std::string fold_name(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), fold_char);
    return folded;
}

bool names_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold_char(x) == fold_char(y); });
}

std::uint64_t folded_prefix(std::string_view name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = prefix << 8 | (i < name.size() ? static_cast<unsigned char>(fold_char(name[i])) : 0u);
    return prefix;
}

// Compares bytes as unsigned, so non-ASCII ones sort after ASCII. Folding to lower case puts "_"
// before every letter.
bool folded_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(fold_char(x)) < static_cast<unsigned char>(fold_char(y));
    });
}

// The names are views into path, which must outlive them. An empty path gives an empty list, not
// an error.
ErrorOr<std::vector<std::string_view>> split_key_path(std::string_view path) {
    std::vector<std::string_view> names;
    if (path.empty())
        return names;
    if (path.size() > NTSYS_MAX_KEY_PATH)
        return invalid("key path too long");
    if (path.find('\0') != std::string_view::npos)
        return invalid("zero byte in a key path");
    for (std::size_t start = 0;;) {
        std::size_t end = path.find('\\', start);
        std::string_view name = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        // Catches a leading, trailing or doubled backslash, each of which leaves nothing between
        // two ends.
        if (name.empty())
            return invalid("empty key name");
        if (name.size() > NTSYS_MAX_KEY_NAME)
            return invalid("key name too long");
        names.push_back(name);
        if (end == std::string_view::npos)
            return names;
        start = end + 1;
    }
}

// Unlike a key name, an empty value name passes, and so does one with backslashes.
ErrorOr<void> check_value_name(std::string_view name) {
    if (name.size() > NTSYS_MAX_VALUE_NAME)
        return invalid("value name too long");
    if (name.find('\0') != std::string_view::npos)
        return invalid("zero byte in a value name");
    return {};
}

} // namespace ntsys::daemon
