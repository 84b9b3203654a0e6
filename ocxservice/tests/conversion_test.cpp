// Osprey's text-to-number rules, as the interval switch and the stored setting use them, and its
// version data.
#include "conversion.h"
#include "version_resource.h"

#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <vector>

TEST(Conversion, ToLongRoundsHalvesToTheEvenNeighbour) {
    const std::pair<std::u16string, LONG> cases[] = {
        {u"30", 30}, {u" 30 ", 30}, {u"+7", 7},  {u"-5", -5},   {u"0.5", 0},
        {u"1.5", 2}, {u"2.5", 2},   {u"3.5", 4}, {u"65.5", 66}, {u"-2.5", -2},
    };
    for (const auto& [text, expected] : cases) {
        // Starts at a number that no case expects, so a conversion that reports success without
        // writing its result fails the comparison below.
        LONG value = 12345;
        EXPECT_FALSE(ToLong(text, value)) << std::string(text.begin(), text.end());
        EXPECT_EQ(value, expected) << std::string(text.begin(), text.end());
    }
}

TEST(Conversion, TextsThatAreNoNumberOrTooLargeFault) {
    // "12abc" fails as a whole: its leading 12 is not taken. 99999999999 is well formed but lies
    // above 2147483647, the largest LONG, so it gets the overflow code and not the type mismatch.
    const std::pair<std::u16string, HRESULT> cases[] = {
        {u"", DISP_E_TYPEMISMATCH},
        {u"abc", DISP_E_TYPEMISMATCH},
        {u"12abc", DISP_E_TYPEMISMATCH},
        {u"99999999999", DISP_E_OVERFLOW},
    };
    for (const auto& [text, code] : cases) {
        LONG value = 7;
        std::optional<Fault> fault = ToLong(text, value);
        // An ASSERT and not an EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(fault) << std::string(text.begin(), text.end());
        EXPECT_EQ(fault->number, static_cast<LONG>(code));
        EXPECT_FALSE(fault->description.empty());
        EXPECT_EQ(value, 7) << "left alone";
    }
    // Exponent notation counts as a number, while the empty text does not, in line with the
    // mismatch ToLong reports for it.
    EXPECT_TRUE(IsNumeric(u"1e3"));
    EXPECT_FALSE(IsNumeric(u"abc"));
    EXPECT_FALSE(IsNumeric(u""));
}

TEST(VersionResource, ProgramFileCarriesOspreysVersion) {
    std::optional<VersionResource> version = VersionResourceOfFile(OSPREY_PROGRAM);
    ASSERT_TRUE(version) << OSPREY_PROGRAM;
    // FileVersion is an array of four numbers and is compared as numbers; the padded text
    // "1.00.0023" is a separate string of the record.
    EXPECT_EQ(std::vector<WORD>(version->FileVersion, version->FileVersion + 4),
              (std::vector<WORD>{1, 0, 0, 23}));
    EXPECT_EQ(VersionString(*version, "InternalName"), "Osprey");
    EXPECT_EQ(VersionString(ProgramVersion(), "FileVersion"), "1.00.0023")
        << "the running program's own record";
}
