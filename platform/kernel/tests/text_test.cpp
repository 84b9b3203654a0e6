/*
 * Checks the conversion between UTF-8 and UTF-16 on two levels. The ntsys functions take text of
 * any content and put U+FFFD in place of what is malformed. The Windows calls are then tested for
 * what they add: size queries, counted or zero-terminated input, code pages and error codes.
 */
#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The texts are string objects and not pointers, so that a case can hold a zero in the middle.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// Found by the test library through the argument type; failures then show the case name instead of
// raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, DecodesOrReplaces) {
    EXPECT_EQ(ntsys::to_utf16(GetParam().utf8), GetParam().utf16);
}

// The number of replacements shows how much each error consumes. After ED the byte A0 is not
// allowed, so ED, A0 and 80 are replaced one by one. E2 82 at the end is a valid beginning and
// gives a single U+FFFD. The case names become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    ::testing::Values(Utf8Case{"Ascii", "Pendulum2", u"Pendulum2"},
                      Utf8Case{"TwoAndThreeBytes", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", u"\u00e9t\u00e9 \u20ac"},
                      Utf8Case{"FourBytesBecomeASurrogatePair", "\xf0\x9f\x98\x80", u"\U0001F600"},
                      Utf8Case{"StrayContinuation", "a\x80z", u"a\uFFFDz"},
                      Utf8Case{"Overlong", "\xc0\xaf", u"\uFFFD\uFFFD"},
                      Utf8Case{"EncodedSurrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"BeyondUnicode", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"TruncatedAtEnd", "ok\xe2\x82", u"ok\uFFFD"},
                      Utf8Case{"EmbeddedZeroKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8, EncodesPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(ntsys::to_utf8(u"\u00e9\u20ac\U0001F600"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // The unit after a lone high surrogate is kept. The expected literal is split because "b" is a
    // hex digit and would otherwise extend the escape before it.
    EXPECT_EQ(ntsys::to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xef\xbf\xbd"
                                                                            "b");
    EXPECT_EQ(ntsys::to_utf8(std::u16string{char16_t(0xDC00)}), "\xef\xbf\xbd");
}

TEST(MultiByteToWideChar, SizeQueryThenConversionWithTerminator) {
    const char* text = "caf\xc3\xa9";
    int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // Four characters and the zero, which length -1 includes; the two bytes of the last letter
    // become one unit. A buffer of 4 therefore fails below.
    ASSERT_EQ(needed, 5);
    std::vector<WCHAR> buffer(static_cast<size_t>(needed));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer.data(), needed), 5);
    EXPECT_EQ(std::u16string(buffer.data()), u"caf\u00e9");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, buffer.data(), 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(WideCharToMultiByte, ConvertsCountedTextAndRejectsOtherCodePages) {
    char buffer[8] = {};
    // Counted input gets no terminating zero: three bytes for the euro sign and one for "x" make
    // 4.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20acx", 2, buffer, sizeof(buffer), nullptr, nullptr), 4);
    EXPECT_EQ(std::string(buffer, 4), "\xe2\x82\xacx");
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"x", 1, buffer, sizeof(buffer), nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
