/*
 * Finds a version record in a program file by its signature, and looks up named values in a
 * record's text lines.
 */
#include "version_resource.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

std::string VersionString(const VersionResource& resource, const std::string& name) {
    // The length is bounded by the array, so a completely filled one needs no closing zero.
    std::string_view strings(resource.Strings, ::strnlen(resource.Strings, sizeof(resource.Strings)));
    // With the equals sign in the key, a name that is only the beginning of another does not
    // match.
    std::string key = name + "=";
    for (size_t start = 0; start < strings.size();) {
        size_t end = strings.find('\n', start);
        if (end == std::string_view::npos)
            end = strings.size();
        std::string_view line = strings.substr(start, end - start);
        if (line.starts_with(key))
            return std::string(line.substr(key.size()));
        start = end + 1;
    }
    return {};
}

std::optional<VersionResource> VersionResourceOfFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t at = bytes.find("NTSYSVER");
    VersionResource record{};
    // A file that can't be read yields no bytes and ends here too. The size check keeps the copy
    // within the file's bytes when the record is cut short.
    if (at == std::string::npos || at + sizeof(record) > bytes.size())
        return std::nullopt;
    std::memcpy(&record, bytes.data() + at, sizeof(record));
    return record;
}
