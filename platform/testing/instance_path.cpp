/*
 * Rebuilds PATH folder by folder in its old order. The names of the programs in the build folder
 * form a set, and each folder of PATH is resolved, dropped if it is missing or a repeat, and
 * searched for those names. A folder without a match keeps its inherited spelling, while one with
 * a match gives way to a folder of symbolic links under root, which must therefore last as long as
 * the path is used.
 */
#include "testing/instance_path.h"

#include "testing/test_instance.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

namespace ntsys::testing {

namespace {

namespace fs = std::filesystem;

// A name as the platform's program search compares it: letter case ignored, ".exe" dropped.
std::string search_key(std::string name) {
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Runs after the lowering, so "Tool.EXE" and "tool" share the key "tool". A file called just
    // ".exe" keeps its name.
    if (name.size() > 4 && name.ends_with(".exe"))
        name.resize(name.size() - 4);
    return name;
}

// The programs built beside the tests (shared libraries are not looked for on PATH).
std::set<std::string> suite_programs() {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(program_path("")), error)) {
        std::string name = entry.path().filename();
        if (entry.is_regular_file(error) && name.find('.') == std::string::npos)
            names.insert(search_key(name));
    }
    return names;
}

bool holds_any(const fs::path& folder, const std::set<std::string>& names) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (names.count(search_key(entry.path().filename())))
            return true;
    }
    return false;
}

// Links in mirror to every entry of folder but the suite's programs.
void mirror_without(const fs::path& folder, const fs::path& mirror, const std::set<std::string>& names) {
    std::error_code error;
    fs::create_directories(mirror, error);
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        // The folder comes in resolved and absolute, so the links lead to the right place from
        // wherever the mirror is.
        if (!names.count(search_key(entry.path().filename())))
            fs::create_symlink(entry.path(), mirror / entry.path().filename(), error);
    }
}

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> folders;
    while (!path.empty()) {
        // "/a::/b" gives "/a", an empty name and "/b"; a colon at the very end adds nothing.
        size_t colon = path.find(':');
        folders.emplace_back(path.substr(0, colon));
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    }
    return folders;
}

} // namespace

std::string instance_path(const std::string& root) {
    const char* inherited = std::getenv("PATH");
    std::set<std::string> names = suite_programs();
    std::set<fs::path> seen; // /bin and /usr/bin are one folder on a merged-/usr system.
    std::string path;
    for (const std::string& folder : split_path(inherited ? inherited : "/usr/bin:/bin")) {
        std::error_code error;
        fs::path real = fs::canonical(folder, error);
        // The error is tested first, so a folder that does not resolve never enters the set.
        if (error || !seen.insert(real).second)
            continue;
        std::string kept = folder;
        if (holds_any(real, names)) {
            // The set has just grown by this folder, so its size is a number no other mirror has:
            // the second distinct folder becomes root/path/2.
            kept = root + "/path/" + std::to_string(seen.size());
            mirror_without(real, kept, names);
        }
        path += (path.empty() ? "" : ":") + kept;
    }
    return path;
}

} // namespace ntsys::testing
