// An errno and a Win32 code of the same number are told apart: asking for one never matches the other,
// and each reaches the API as its own Win32 code.
#include "core/error.h"

#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using ntsys::Error;

constexpr unsigned sharing_violation = 32; // ERROR_SHARING_VIOLATION, the number EPIPE has too

struct Case {
    const char* what;
    Error error;
    int as_errno;      // The errno it must match, or 0 for none.
    unsigned as_win32; // The Win32 code it must match, or 0 for none.
    unsigned api_code; // What an API caller is given.
};

TEST(ErrorTest, ErrnoAndWin32OfOneNumberStayApart) {
    static_assert(EPIPE == sharing_violation && ENOENT == ERROR_FILE_NOT_FOUND);
    const Case cases[] = {
        {"EPIPE", Error::from_errno("recv", EPIPE), EPIPE, 0, ERROR_BROKEN_PIPE},
        {"ERROR_SHARING_VIOLATION", Error::from_win32(sharing_violation, "open"), 0, sharing_violation,
         sharing_violation},
        {"ENOENT", Error::from_errno("open", ENOENT), ENOENT, 0, ERROR_FILE_NOT_FOUND},
        {"ERROR_FILE_NOT_FOUND", Error::from_win32(ERROR_FILE_NOT_FOUND, "query"), 0, ERROR_FILE_NOT_FOUND,
         ERROR_FILE_NOT_FOUND},
        {"unknown errno", Error::from_errno("ioctl", ENOTTY), ENOTTY, 0, ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error.is_errno(), c.as_errno != 0);
        EXPECT_EQ(c.error.is_win32(), c.as_win32 != 0);
        // The same number asked the other way round never matches.
        if (c.as_errno) {
            EXPECT_TRUE(c.error.is_errno(c.as_errno));
            EXPECT_FALSE(c.error.is_win32(static_cast<unsigned>(c.as_errno)));
        } else {
            EXPECT_TRUE(c.error.is_win32(c.as_win32));
            EXPECT_FALSE(c.error.is_errno(static_cast<int>(c.as_win32)));
        }
        EXPECT_EQ(c.error.win32_code(), c.api_code);
    }
}

} // namespace
