// GetVersionExA: the platform presents itself as NT 4.0 unless NTSYS_OS_VERSION says otherwise.
#include <ntsys/kernel.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// The version reported when the variable is unset or malformed.
struct OsVersion {
    DWORD major = 4;
    DWORD minor = 0;
    DWORD build = 1381;
};

// Reads digits and moves text past them. The first character is tested because strtoul would also
// accept blanks and a sign. A number above 32 bits gives no value, like a missing one.
std::optional<DWORD> take_number(const char*& text) {
    if (*text < '0' || *text > '9')
        return std::nullopt;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    text = end;
    return value <= 0xFFFFFFFFul ? std::optional<DWORD>(static_cast<DWORD>(value)) : std::nullopt;
}

// "major.minor[.build]"; anything else leaves the default.
OsVersion configured_version() {
    const char* text = std::getenv("NTSYS_OS_VERSION");
    if (!text)
        return {};
    // The order matters, since each call moves text on to the next dot. "5.1.2600" is taken in
    // three steps; for "4." the minor number meets the end of the text and has no value.
    auto major = take_number(text);
    auto minor = *text == '.' ? take_number(++text) : std::nullopt;
    // A missing build counts as 0, not as the default 1381: "3.51" gives 3.51.0.
    std::optional<DWORD> build = 0;
    if (minor && *text == '.')
        build = take_number(++text);
    if (!major || !minor || !build || *text != '\0')
        return {};
    return {*major, *minor, *build};
}

} // namespace

static_assert(sizeof(OSVERSIONINFOA) == 148, "the record size callers put into dwOSVersionInfoSize");

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    // The size is tested before anything is written, so a refused record stays as it was.
    if (!lpVersionInformation || lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    OsVersion version = configured_version();
    lpVersionInformation->dwMajorVersion = version.major;
    lpVersionInformation->dwMinorVersion = version.minor;
    lpVersionInformation->dwBuildNumber = version.build;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof(lpVersionInformation->szCSDVersion));
    return TRUE;
}
