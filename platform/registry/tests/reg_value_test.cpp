// The suite's one reader of settings: a text from REG_SZ or REG_EXPAND_SZ at any length, unexpanded
// and up to its first zero, a number only from four bytes of REG_DWORD; anything else is the first
// failure, and the output is left as it was.
#include "registry/tests/registry_helpers.h"
#include "testing/test_instance.h"

#include <ntsys/reg_value.h>

#include <gtest/gtest.h>

using namespace registry_test;
using ntsys::testing::TestInstance;

TEST(RegValue, ReadsTextAndNumberOnlyOfTheirTypes) {
    TestInstance instance;
    ASSERT_TRUE(instance.running());
    Key key;
    ASSERT_EQ(create(HKEY_CURRENT_USER, "Software\\ReadOne", key), ERROR_SUCCESS);
    std::string long_text(5000, 'x');
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
        LSTATUS text_status;
        std::string text;
        LSTATUS number_status;
        DWORD number;
    } cases[] = {
        {"plain", REG_SZ, std::string("host\0", 5), ERROR_SUCCESS, "host", ERROR_INVALID_DATA, 0},
        {"expandable", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9), ERROR_SUCCESS, "%HOME%\\x",
         ERROR_INVALID_DATA, 0},
        {"unterminated", REG_SZ, "abc", ERROR_SUCCESS, "abc", ERROR_INVALID_DATA, 0},
        {"past a kibibyte", REG_SZ, long_text + '\0', ERROR_SUCCESS, long_text, ERROR_INVALID_DATA, 0},
        {"list", REG_MULTI_SZ, std::string("a\0b\0\0", 5), ERROR_INVALID_DATA, "", ERROR_INVALID_DATA, 0},
        {"number", REG_DWORD, dword_bytes(22), ERROR_INVALID_DATA, "", ERROR_SUCCESS, 22},
        {"short number", REG_DWORD, std::string("\x16\0", 2), ERROR_INVALID_DATA, "", ERROR_INVALID_DATA, 0},
        {"binary", REG_BINARY, dword_bytes(22), ERROR_INVALID_DATA, "", ERROR_INVALID_DATA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(set(key.get(), c.name, c.type, c.data), ERROR_SUCCESS);
        std::string text = "unchanged";
        EXPECT_EQ(ntsys::read_text_value(key.get(), c.name, text), c.text_status);
        EXPECT_EQ(text, c.text_status == ERROR_SUCCESS ? c.text : "unchanged");
        DWORD number = 7;
        EXPECT_EQ(ntsys::read_dword_value(key.get(), c.name, number), c.number_status);
        EXPECT_EQ(number, c.number_status == ERROR_SUCCESS ? c.number : 7u);
    }
    std::string text;
    EXPECT_EQ(ntsys::read_text_value(key.get(), "missing", text), ERROR_FILE_NOT_FOUND);
}
