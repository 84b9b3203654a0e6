/*
 * Exercises FormatMessageA with text from a string and from the system's own messages. A table of
 * patterns covers inserts, escapes, printf-style formats and line widths, with the arguments
 * passed as an array; a separate helper passes them as a real va_list. The remaining tests pin
 * down the failure codes, the exact buffer limit and the allocated buffer. Tests that check an
 * error code clear the last error first, so that a stale value cannot satisfy them.
 */
#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct FormatCase {
    const char* name;
    DWORD flags;
    const char* pattern;
    std::vector<DWORD_PTR> arguments;
    const char* expected;
};

// GoogleTest calls this to show a parameter, so a failing case is reported by name and not as raw
// bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// Every insert occupies one pointer-sized slot, so text travels as its address. The characters
// must outlive the call, as the literals used here do.
DWORD_PTR text(const char* value) {
    return reinterpret_cast<DWORD_PTR>(value);
}

class FromString : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FromString, ExpandsInsertsAndEscapes) {
    const auto& c = GetParam();
    char buffer[256];
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter really points to an array of
    // DWORD_PTR, although its type says va_list*. Hence the cast.
    auto arguments = c.arguments.empty()
                         ? nullptr
                         : reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(c.arguments.data()));
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | c.flags,
                                  c.pattern, 0, 0, buffer, sizeof(buffer), arguments);
    EXPECT_EQ(std::string(buffer, length), c.expected);
    // The returned length leaves out the closing zero.
    EXPECT_EQ(length, std::strlen(c.expected));
}

// Enough entries to show that %12 reads both digits: it must give L, not a followed by 2.
const std::vector<DWORD_PTR> twelve = {text("a"), text("b"), text("c"), text("d"), text("e"), text("f"),
                                       text("g"), text("h"), text("i"), text("j"), text("k"), text("L")};

// In the printf row, 0xFFFFFFFF prints as -1 because !d! reads a signed 32-bit value, and 255
// becomes 00FF. Ignoring inserts leaves %1 as written but still expands %n. The width mask turns
// line breaks in the source into blanks, drops the final one and keeps %n as a break. With width
// 10, "alpha beta" just fits, while "gamma delta" needs 11 and is split.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromString,
    ::testing::Values(
        FormatCase{"Plain", 0, "Nothing to insert", {}, "Nothing to insert"},
        FormatCase{"Inserts", 0, "%2 then %1", {text("one"), text("two")}, "two then one"},
        FormatCase{"TwoDigitInsert", 0, "%12-%1-%10", twelve, "L-a-j"},
        FormatCase{"InsertTextIsNotExpandedAgain", 0, "[%1]", {text("%2 %n"), text("x")}, "[%2 %n]"},
        FormatCase{"Percent", 0, "100%% sure", {}, "100% sure"},
        FormatCase{"Escapes", 0, "a%nb%rc%td%.%!% ", {}, "a\r\nb\rc\td.! "},
        FormatCase{"ZeroEndsTheText", 0, "kept%0dropped\r\n", {}, "kept"},
        FormatCase{"LineBreaksKept", 0, "one\r\ntwo\nthree\r\n", {}, "one\r\ntwo\nthree\r\n"},
        FormatCase{"PrintfFormats",
                   0,
                   "%1!5s!|%2!d!|%3!04X!",
                   {text("ab"), DWORD_PTR(0xFFFFFFFF), 255},
                   "   ab|-1|00FF"},
        FormatCase{"IgnoreInserts", FORMAT_MESSAGE_IGNORE_INSERTS, "%1 and %2!d!%n", {}, "%1 and %2!d!\r\n"},
        FormatCase{"NoWidthJoinsLines",
                   FORMAT_MESSAGE_MAX_WIDTH_MASK,
                   "one\r\ntwo%nthree\r\n",
                   {},
                   "one two\r\nthree"},
        FormatCase{"WidthWrapsAtBlanks", 10, "alpha beta gamma delta", {}, "alpha beta\r\ngamma\r\ndelta"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the array flag, the last parameter is the address of a started va_list. It must be ended
// here, after the call has read from it.
DWORD format_with_va_list(const char* pattern, char* buffer, DWORD size, ...) {
    va_list list;
    va_start(list, size);
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, pattern, 0, 0, buffer, size, &list);
    va_end(list);
    return length;
}

TEST(FormatMessage, ReadsInsertsFromAVaList) {
    char buffer[128];
    // The pattern asks for the third argument first, although a va_list can only be read forwards,
    // and the fourth is an int and not a pointer.
    DWORD length = format_with_va_list("%3: %2 before %1, %4!d! times", buffer, sizeof(buffer), "first",
                                       "second", "Order", -7);
    EXPECT_EQ(std::string(buffer, length), "Order: second before first, -7 times");
}

TEST(FormatMessage, InsertWithoutArgumentsFails) {
    char buffer[64];
    SetLastError(0);
    // A null argument list is an error only because the pattern has an insert; plain text formats
    // without one.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "needs %1", 0, 0, buffer, sizeof(buffer), nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessage, SystemTextsEndInCrLf) {
    char buffer[256];
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length =
        FormatMessageA(flags, nullptr, ERROR_SERVICE_DOES_NOT_EXIST, 0, buffer, sizeof(buffer), nullptr);
    EXPECT_EQ(std::string(buffer, length), "No service of that name is installed.\r\n");
    // An HRESULT of the Win32 facility reads as its Win32 code.
    char wrapped[256];
    // 1060 is ERROR_SERVICE_DOES_NOT_EXIST, so both calls must give the same text.
    DWORD wrapped_length = FormatMessageA(flags, nullptr, static_cast<DWORD>(HRESULT_FROM_WIN32(1060)), 0,
                                          wrapped, sizeof(wrapped), nullptr);
    EXPECT_EQ(std::string(wrapped, wrapped_length), std::string(buffer, length));
}

TEST(FormatMessage, UnknownCodeGivesNoText) {
    char buffer[256] = {};
    SetLastError(0);
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    EXPECT_EQ(FormatMessageA(flags, nullptr, 0x20000123, 0, buffer, sizeof(buffer), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // The buffer began zeroed, so this shows that the failed call left no text at its start.
    EXPECT_EQ(buffer[0], '\0');
}

TEST(FormatMessage, BufferMustHoldTextAndZero) {
    DWORD flags = FORMAT_MESSAGE_FROM_STRING;
    char buffer[8];
    // Seven characters and the zero fill the eight bytes exactly; one more character would need
    // nine.
    EXPECT_EQ(FormatMessageA(flags, "1234567", 0, 0, buffer, 8, nullptr), 7u);
    EXPECT_STREQ(buffer, "1234567");
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(flags, "12345678", 0, 0, buffer, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(FormatMessage, AllocatesTheBufferWhenAsked) {
    LPSTR text = nullptr;
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    // With the allocate flag the buffer parameter is the address of a pointer that receives the
    // new block, and the size of 0 sets no minimum. The caller owns the block and releases it with
    // LocalFree, which returns null on success.
    DWORD length =
        FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "You do not have the rights this operation needs.\r\n");
    EXPECT_EQ(LocalFree(text), nullptr);
}

} // namespace
