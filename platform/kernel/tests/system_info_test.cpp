// Version, computer name, environment references and the raw text helpers.
#include "testing/test_instance.h"

#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// The size field must be filled in before the call, because GetVersionExA refuses any other value.
// The check is an EXPECT since ASSERT cannot be used in a function that returns a value.
OSVERSIONINFOA query_version() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = 148;
    EXPECT_TRUE(GetVersionExA(&info));
    return info;
}

TEST(GetVersionEx, ReportsNt4UnlessOverridden) {
    ::unsetenv("NTSYS_OS_VERSION");
    // Read with the override removed, so a setting in the environment of the test run cannot
    // change the expected defaults.
    auto info = query_version();
    EXPECT_EQ(info.dwMajorVersion, 4u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 1381u);
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    struct Case {
        const char* value;
        DWORD major, minor, build;
    };
    // An override counts as a whole or not at all. "3.51" is complete and gets build 0, while "4"
    // lacks the minor number and "3.51.x" has a bad build, so both fall back to 4.0.1381 entirely.
    // A sign, as in "-3.1", is refused too.
    for (auto c :
         {Case{"3.51", 3, 51, 0}, Case{"5.1.2600", 5, 1, 2600}, Case{"4", 4, 0, 1381}, Case{"4.", 4, 0, 1381},
          Case{"3.51.x", 4, 0, 1381}, Case{"", 4, 0, 1381}, Case{"-3.1", 4, 0, 1381}}) {
        ::setenv("NTSYS_OS_VERSION", c.value, 1);
        auto overridden = query_version();
        EXPECT_EQ(overridden.dwMajorVersion, c.major) << c.value;
        EXPECT_EQ(overridden.dwMinorVersion, c.minor) << c.value;
        EXPECT_EQ(overridden.dwBuildNumber, c.build) << c.value;
    }
    ::unsetenv("NTSYS_OS_VERSION");
}

TEST(GetVersionEx, WrongRecordSizeFails) {
    // The size has to match exactly: 147 is one byte short of 148, and a larger record is refused
    // as well.
    for (DWORD size : {0u, 147u, 156u}) {
        OSVERSIONINFOA info{};
        info.dwOSVersionInfoSize = size;
        SetLastError(0);
        EXPECT_FALSE(GetVersionExA(&info)) << size;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(GetComputerName, GivesTheInstanceNameWithWindowsBufferRules) {
    // The name comes from the running instance, so the object must outlive the calls below.
    ntsys::testing::TestInstance instance({"--computer-name", "KESTRELHOST"});
    ASSERT_TRUE(instance.running());
    char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof(buffer);
    ASSERT_TRUE(GetComputerNameA(buffer, &size)) << GetLastError();
    EXPECT_STREQ(buffer, "KESTRELHOST");
    // On entry the size counts the whole buffer; on success it comes back as the length without
    // the terminating zero.
    EXPECT_EQ(size, 11u);

    size = 11; // No room for the terminating zero.
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameA(buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    // On failure the size becomes the room needed, 11 characters and the zero, so the next call
    // succeeds with the same variable unchanged.
    EXPECT_EQ(size, 12u);
    EXPECT_TRUE(GetComputerNameA(buffer, &size));
}

TEST(ExpandEnvironmentStrings, ReplacesKnownNamesOnly) {
    ::setenv("KERNEL_TEST_FOLDER", "/opt/suite", 1);
    struct Case {
        const char* source;
        const char* expanded;
    };
    // Names match regardless of case, and unknown ones stay with their percent signs. In "100% of
    // %KERNEL_TEST_FOLDER%" the first two signs enclose " of ", which is no known name, so the
    // second sign must still be able to open the next one.
    for (auto c : {Case{"%KERNEL_TEST_FOLDER%/Parchment.dll", "/opt/suite/Parchment.dll"},
                   Case{"%kernel_test_folder%", "/opt/suite"}, Case{"%NO_SUCH_NAME%/x", "%NO_SUCH_NAME%/x"},
                   Case{"100% of %KERNEL_TEST_FOLDER%", "100% of /opt/suite"}, Case{"50%", "50%"},
                   Case{"%%", "%%"}, Case{"", ""}}) {
        char buffer[128];
        DWORD needed = ExpandEnvironmentStringsA(c.source, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.expanded) << c.source;
        // The result counts the terminating zero: "50%" gives 4.
        EXPECT_EQ(needed, std::strlen(c.expanded) + 1) << c.source;
    }
    char small[4] = "abc";
    // "/opt/suite" needs 10 characters and the zero. Four bytes are too few, so the call only
    // reports 11 and the old "abc" stays in the buffer.
    EXPECT_EQ(ExpandEnvironmentStringsA("%KERNEL_TEST_FOLDER%", small, sizeof(small)), 11u);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(ExpandEnvironmentStringsA("%KERNEL_TEST_FOLDER%", nullptr, 0), 11u);
    ::unsetenv("KERNEL_TEST_FOLDER");
}

TEST(GetModuleFileName, GivesTheProgramPathAndCutsItToTheBuffer) {
    std::string program = std::filesystem::canonical("/proc/self/exe").string();
    char buffer[4096];
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof(buffer)), program.size());
    EXPECT_EQ(std::string(buffer), program);
    char small[5];
    SetLastError(0);
    // A cut path returns the buffer size itself, 5, and not the four characters stored. The fifth
    // byte is the terminating zero, which makes the string comparison below possible.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), program.substr(0, 4));
}

TEST(RawTextHelpers, MeasureCopyAndMove) {
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenA("Pendulum2"), 9);
    char buffer[16];
    EXPECT_EQ(lstrcpyA(buffer, "Osprey"), buffer);
    EXPECT_STREQ(buffer, "Osprey");
    char overlapping[] = "abcdef";
    // Source and target overlap: "abcd" lands on offset 2 and gives "ababcd", where a plain
    // forward byte copy would give "ababab". The move back then puts "abcd" at the front and
    // leaves the last "cd".
    CopyMemory(overlapping + 2, overlapping, 4);
    EXPECT_STREQ(overlapping, "ababcd");
    RtlMoveMemory(overlapping, overlapping + 2, 4);
    EXPECT_STREQ(overlapping, "abcdcd");
}

} // namespace
