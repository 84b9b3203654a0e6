#include "version_resource.h"

#include <cstring>
#include <string_view>

std::string VersionString(const VersionResource& resource, const std::string& name) {
    std::string_view strings(resource.Strings, ::strnlen(resource.Strings, sizeof(resource.Strings)));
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
