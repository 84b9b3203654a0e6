#include "VersionResource.h"

#include <cstring>
#include <string_view>

// The section name is a C identifier, so the linker keeps it whole and readers find it by name.
__attribute__((used, section("ntsys_version"))) const VersionResource gudtVersion = {
    {'N', 'T', 'S', 'Y', 'S', 'V', 'E', 'R'},
    {1, 0, 0, 47},
    {1, 0, 0, 47},
    "FileVersion=1.00.0047\n"
    "ProductVersion=1.00.0047\n"
    "ProductName=Kestrel\n"
    "InternalName=Kestrel\n"
    "OriginalFilename=Kestrel.exe\n"
    "Comments=This program runs as a service under NT.  At this point, it does nothing but make entries "
    "into the NT Event log.\n",
};

const VersionResource& ProgramVersion() {
    return gudtVersion;
}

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
