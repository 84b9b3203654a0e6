// Names of parameterised cases: readable, allowed in a test name, and the same on every build.
#include "testing/case_names.h"

#include <gtest/gtest.h>

namespace {

TEST(CaseNames, KeepWordsAndNumbersOnly) {
    struct Case {
        std::size_t index;
        std::string text;
        std::string name;
    };
    const Case cases[] = {
        {3, "-15 twips", "3_minus15_twips"}, {0, "", "0"},
        {1, "\"\\xFF\\0\"", "1_xFF_0"},      {2, "{66F50DFE-C785-11CF}", "2_66F50DFE_C785_11CF"},
        {4, "Grüße, du", "4_Gr_e_du"},       {5, std::string(100, 'a'), "5_" + std::string(38, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ntsys::testing::case_name(c.index, c.text), c.name) << c.text;
}

} // namespace
