#include "argument_value.h"
#include "testing/case_names.h"

#include <gtest/gtest.h>

using automate::format_value;
using automate::parse_value;

struct ValueCase {
    const char* text;
    VARTYPE type;
    const char* printed;
};

class ParsedValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParsedValue, HasItsTypeAndPrintsBack) {
    const ValueCase& c = GetParam();
    auto value = parse_value(c.text);
    // Stops this case here, since the lines below dereference the value.
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(value->type(), c.type) << c.text;
    EXPECT_EQ(format_value(*value->get()), c.printed) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParsedValue,
    ::testing::Values(ValueCase{"5", VT_I4, "5"}, ValueCase{"-2147483648", VT_I4, "-2147483648"},
                      ValueCase{"4294967296", VT_R8, "4294967296"}, ValueCase{"1.5", VT_R8, "1.5"},
                      ValueCase{"true", VT_BOOL, "true"}, ValueCase{"false", VT_BOOL, "false"},
                      ValueCase{"'12'", VT_BSTR, "12"}, ValueCase{"''", VT_BSTR, ""},
                      ValueCase{"Pendulum2", VT_BSTR, "Pendulum2"}, ValueCase{"True", VT_BSTR, "True"},
                      ValueCase{"[a,b,c]", VT_ARRAY | VT_VARIANT, "[a,b,c]"},
                      ValueCase{"[]", VT_ARRAY | VT_VARIANT, "[]"},
                      ValueCase{"[1,[x,y],'2']", VT_ARRAY | VT_VARIANT, "[1,[x,y],2]"}),
    ntsys::testing::CaseName<&ValueCase::text>());

TEST(ParsedValue, ArrayElementsKeepTheirTypes) {
    auto value = parse_value("[7,text]");
    ASSERT_TRUE(value.has_value());
    LONG index = 0;
    ntsys::Variant first, second;
    ASSERT_EQ(SafeArrayGetElement(value->get()->parray, &index, first.get()), S_OK);
    index = 1;
    ASSERT_EQ(SafeArrayGetElement(value->get()->parray, &index, second.get()), S_OK);
    EXPECT_EQ(first.type(), VT_I4);
    EXPECT_EQ(second.type(), VT_BSTR);
}

TEST(ParsedValue, QuotedElementsKeepTheirCommasAndBrackets) {
    auto value = parse_value("[a,'b,c','[x',7]");
    ASSERT_TRUE(value.has_value());
    SAFEARRAY* array = value->get()->parray;
    // Starts at -1 so that a failed SafeArrayGetUBound fails the check below; four elements give
    // 3.
    LONG upper = -1;
    SafeArrayGetUBound(array, 1, &upper);
    ASSERT_EQ(upper, 3);
    std::vector<std::string> printed;
    for (LONG i = 0; i <= upper; ++i) {
        ntsys::Variant element;
        ASSERT_EQ(SafeArrayGetElement(array, &i, element.get()), S_OK);
        printed.push_back(format_value(*element.get()));
    }
    EXPECT_EQ(printed, (std::vector<std::string>{"a", "b,c", "[x", "7"}));
}

// Each text leaves brackets unbalanced: one is missing, one is left over, or the closing one
// stands inside quotes and so counts as text.
TEST(ParsedValue, UnclosedArraysAreRefused) {
    for (const char* text : {"[a,b", "[a,[b]", "[a]]", "[a,'b]", "['a,b]'"})
        EXPECT_FALSE(parse_value(text).has_value()) << text;
}

std::string nested(int depth) {
    return std::string(depth, '[') + "x" + std::string(depth, ']');
}

// Arrays nest as deep as a VARIANT may cross between processes and no deeper; far past it (where
// the parser's recursion once ran out of stack) the refusal says why.
TEST(ParsedValue, ArraysNestAsDeepAsTheyMayCrossAndNoDeeper) {
    std::string problem;
    auto deepest = parse_value(nested(NTSYS_MAX_ARRAY_NESTING), &problem);
    ASSERT_TRUE(deepest.has_value()) << problem;
    EXPECT_EQ(format_value(*deepest->get()), nested(NTSYS_MAX_ARRAY_NESTING));
    for (int depth : {NTSYS_MAX_ARRAY_NESTING + 1, 65000}) {
        problem.clear();
        EXPECT_FALSE(parse_value(nested(depth), &problem).has_value()) << depth;
        EXPECT_EQ(problem, "arrays nest more than 64 deep") << depth;
    }
    problem.clear();
    EXPECT_FALSE(parse_value("[a,[b]", &problem).has_value());
    EXPECT_EQ(problem, "an array or a quote in it is not closed");
}
