// The built programs and libraries find their libraries beside themselves only: an empty entry in a
// run path means the working folder, where anybody may have put a library of the same name.
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool is_elf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    file.read(magic, 4);
    // The count is checked first, so a file shorter than four bytes is simply not ELF.
    return file.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The entries of every RPATH and RUNPATH that `readelf -d` shows, in order.
std::vector<std::string> run_path_entries(const std::string& dynamic_section) {
    std::vector<std::string> entries;
    std::istringstream lines(dynamic_section);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos)
            continue;
        // readelf prints the list in brackets, as in "Library runpath: [$ORIGIN/../lib:/opt/lib]".
        // A line without a proper pair is passed over.
        size_t open = line.find('[');
        size_t close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::string list = line.substr(open + 1, close - open - 1);
        size_t start = 0;
        // Empty entries are kept, since they are what the test looks for: "$ORIGIN:" gives
        // "$ORIGIN" and "", and "a::b" gives "a", "" and "b". An empty list gives one empty entry.
        for (size_t colon; (colon = list.find(':', start)) != std::string::npos; start = colon + 1)
            entries.push_back(list.substr(start, colon - start));
        entries.push_back(list.substr(start));
    }
    return entries;
}

TEST(RunPath, NoBuiltFileSearchesTheWorkingFolder) {
    std::filesystem::path bin = ntsys::testing::program_path("");
    int checked = 0;
    bool saw_library_path = false;
    for (const auto& entry : std::filesystem::directory_iterator(bin)) {
        if (!entry.is_regular_file() || !is_elf(entry.path()))
            continue;
        auto result = ntsys::testing::run_program("/usr/bin/readelf", {"-d", entry.path().string()});
        // Stops the test here, because a failed readelf would otherwise look like a file without a
        // run path.
        ASSERT_EQ(result.exit_code, 0) << entry.path() << ": " << result.errors;
        auto entries = run_path_entries(result.output);
        for (const std::string& path : entries) {
            EXPECT_FALSE(path.empty()) << entry.path() << " has an empty run path entry: " << result.output;
            // rfind with position 0 matches at the start only, so "$ORIGIN/../lib" and "/opt/lib"
            // pass while "lib" or "lib/$ORIGIN" fail.
            EXPECT_TRUE(path.rfind("$ORIGIN", 0) == 0 || path.front() == '/')
                << entry.path() << " has a relative run path entry " << path;
        }
        // A file without a run path passes the loop above unchecked. This remembers that the
        // daemon or the library had entries, so that the test cannot pass merely because none were
        // found or parsed.
        if (entry.path().filename() == "libntsys.so" || entry.path().filename() == "ntsysd")
            saw_library_path = saw_library_path || !entries.empty();
        ++checked;
    }
    // Guards against a wrong or nearly empty folder, where the loop would have little to check.
    EXPECT_GE(checked, 5) << "the programs in " << bin;
    EXPECT_TRUE(saw_library_path) << "the daemon and the library still carry a run path";
}

} // namespace
