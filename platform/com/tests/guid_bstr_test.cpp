/*
 * Checks the text form of GUIDs and the allocation rules of BSTRs by calling the COM functions
 * directly. One fixed GUID is formatted, parsed back and compared, and a parameterised suite feeds
 * malformed texts to both the class and the interface parser. The BSTR tests then allocate,
 * reallocate and free strings by hand, so each block ends with its own free. The last one checks
 * how the owning wrapper copies its text and gives it up.
 */
#include "testing/case_names.h"
#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const GUID sample = {0x66F50DFE, 0xC785, 0x11CF, {0xA5, 0x24, 0x00, 0x20, 0xAF, 0x0F, 0xCA, 0x15}};

std::u16string format(REFGUID guid) {
    OLECHAR buffer[CHARS_IN_GUID];
    // The returned count includes the closing zero: 38 characters for the braces, digits and
    // hyphens, and one more.
    EXPECT_EQ(StringFromGUID2(guid, buffer, CHARS_IN_GUID), CHARS_IN_GUID);
    return buffer;
}

} // namespace

TEST(Guid, FormatsAndParsesBack) {
    EXPECT_EQ(format(sample), u"{66F50DFE-C785-11CF-A524-0020AF0FCA15}");
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(u"{66f50dfe-c785-11cf-a524-0020af0fca15}", &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, sample)) << "lower-case digits read the same";
    OLECHAR short_buffer[CHARS_IN_GUID - 1];
    EXPECT_EQ(StringFromGUID2(sample, short_buffer, CHARS_IN_GUID - 1), 0) << "no room for the zero";
}

class BadGuidText : public ::testing::TestWithParam<const char16_t*> {};

TEST_P(BadGuidText, IsRefused) {
    CLSID parsed = sample;
    EXPECT_EQ(CLSIDFromString(GetParam(), &parsed), CO_E_CLASSSTRING);
    IID iid{};
    EXPECT_EQ(IIDFromString(GetParam(), &iid), E_INVALIDARG);
}

// Each text breaks the form in one way: empty, no braces, a digit short, a digit over, a plus for
// a hyphen, a G among the hex digits, and a wrong closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadGuidText,
    ::testing::Values(u"", u"66F50DFE-C785-11CF-A524-0020AF0FCA15", u"{66F50DFE-C785-11CF-A524-0020AF0FCA1}",
                      u"{66F50DFE-C785-11CF-A524-0020AF0FCA150}", u"{66F50DFE+C785-11CF-A524-0020AF0FCA15}",
                      u"{66F50DFG-C785-11CF-A524-0020AF0FCA15}", u"{66F50DFE-C785-11CF-A524-0020AF0FCA15)"),
    ntsys::testing::PrintedName());

TEST(Bstr, LengthsCountEmbeddedZeros) {
    const OLECHAR text[] = {u'a', 0, u'b', 0, u'c'};
    BSTR bstr = SysAllocStringLen(text, 5);
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), 5u);
    EXPECT_EQ(SysStringByteLen(bstr), 10u);
    EXPECT_EQ(bstr[2], u'b');
    EXPECT_EQ(bstr[5], 0) << "a zero follows the text";
    SysFreeString(bstr);

    // Three bytes hold one whole 16-bit character and half of another, so the character length is
    // 3 / 2 = 1 while the byte length stays 3.
    BSTR bytes = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    EXPECT_EQ(SysStringLen(bytes), 1u) << "an odd byte does not make a character";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "abc");
    SysFreeString(bytes);

    EXPECT_EQ(SysStringLen(nullptr), 0u) << "null is the empty text";
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0], 0);
    SysFreeString(zeros);
}

TEST(Bstr, ReallocatesFromItsOwnText) {
    BSTR bstr = SysAllocString(u"Inkstand.AppEventLog");
    // The offset 9 skips "Inkstand.", so the new text must be copied before the old block is gone.
    ASSERT_TRUE(SysReAllocString(&bstr, bstr + 9)) << "the source may lie inside the old text";
    EXPECT_EQ(std::u16string(bstr, SysStringLen(bstr)), u"AppEventLog");
    ASSERT_TRUE(SysReAllocStringLen(&bstr, u"xyz", 2));
    EXPECT_EQ(std::u16string(bstr, SysStringLen(bstr)), u"xy");
    SysFreeString(bstr);
}

TEST(Bstr, OwnerCopiesAndReleases) {
    ntsys::Bstr first(u"text");
    ntsys::Bstr copy = first;
    EXPECT_NE(copy.get(), first.get()) << "a copy has its own text";
    EXPECT_EQ(copy.view(), u"text");
    // After the release the caller owns the text and must free it, and the wrapper reads as empty.
    BSTR released = first.release();
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(first.view(), u"");
    SysFreeString(released);
}
