#include "ansi_string.h"
#include "api_error_text.h"
#include "basic_text.h"

#include <ntsys/winerror.h>

#include <gtest/gtest.h>

namespace {

TEST(Trim, TakesOffSpacesOnlyAtBothEnds) {
    struct Case {
        std::u16string text, trimmed;
    } cases[] = {{u"", u""}, {u"   ", u""}, {u"  a b  ", u"a b"}, {u"\tx \r\n", u"\tx \r\n"}, {u"x", u"x"}};
    for (const Case& c : cases)
        EXPECT_EQ(Trim(c.text), c.trimmed);
}

TEST(DecimalText, WritesTheNumberWithItsSign) {
    EXPECT_EQ(DecimalText(0), u"0");
    EXPECT_EQ(DecimalText(-2147483647 - 1), u"-2147483648");
    EXPECT_EQ(DecimalText(130), u"130");
}

TEST(GetAPIErrorText, GivesTheSystemTextWithoutItsLineEnd) {
    EXPECT_EQ(GetAPIErrorText(ERROR_ACCESS_DENIED), u"You do not have the rights this operation needs.");
    EXPECT_EQ(GetAPIErrorText(ERROR_SERVICE_NOT_ACTIVE), u"The service is not running.");
}

TEST(GetAPIErrorText, TakesHresultsAsNegativeNumbers) {
    EXPECT_EQ(GetAPIErrorText(E_FAIL), u"The operation failed for an unstated reason.");
    // E_ACCESSDENIED is 0x80070005, the HRESULT form of Windows error 5, so both must give the
    // same text.
    EXPECT_EQ(GetAPIErrorText(E_ACCESSDENIED), GetAPIErrorText(ERROR_ACCESS_DENIED));
}

TEST(GetAPIErrorText, UnknownNumberGivesEmptyText) {
    EXPECT_EQ(GetAPIErrorText(0x12345), u"");
    EXPECT_EQ(GetAPIErrorText(-1), u"");
}

TEST(StringFromAnsiPointer, NullAndEmptyGiveEmptyText) {
    EXPECT_EQ(StringFromAnsiPointer(nullptr), u"");
    EXPECT_EQ(StringFromAnsiPointer(""), u"");
}

TEST(StringFromAnsiPointer, CopiesUpToTheFirstZeroAndConvertsFromUtf8) {
    const char list[] = "Eventlog\0Rpcss\0";
    EXPECT_EQ(StringFromAnsiPointer(list), u"Eventlog");
    // The literal is split before the e, which would otherwise be read as another hex digit of
    // \x9f.
    EXPECT_EQ(StringFromAnsiPointer("Gr\xc3\xbc\xc3\x9f"
                                    "e \xe2\x82\xac"),
              u"Grüße €");
    // The byte 0xff never occurs in valid UTF-8; it becomes the replacement character and the text
    // around it survives.
    EXPECT_EQ(StringFromAnsiPointer("bad \xff byte"), u"bad \uFFFD byte");
}

} // namespace
