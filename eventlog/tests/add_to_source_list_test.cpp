/*
 * Runs AddToSourceList over a table of lists in which a zero ends each text and one more zero ends
 * the list. A single parameterised test takes each row, hands over a copy of the list to be
 * changed in place, then checks the answer (true when the name was appended) and the list as it
 * stands afterwards. Rows that expect false also expect an unchanged list.
 */
#include "AddToSourceList.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

struct ListCase {
    const char* name;
    std::u16string list;
    std::u16string source;
    bool appended;
    std::u16string result;
};

class SourceList : public ::testing::TestWithParam<ListCase> {};

} // namespace

TEST_P(SourceList, AppendsOnlyWhatIsMissing) {
    const ListCase& c = GetParam();
    std::u16string list = c.list;
    EXPECT_EQ(AddToSourceList(list, c.source), c.appended);
    EXPECT_EQ(list, c.result);
}

// The s suffix keeps the zeros inside the texts: u"a\0b\0\0"s has five characters, where a plain
// literal would end at the first zero. In the last row b has no zero after it, and the expected
// list shows c in its place.
INSTANTIATE_TEST_SUITE_P(Lists, SourceList,
                         ::testing::Values(ListCase{"appends", u"a\0b\0\0"s, u"c", true, u"a\0b\0c\0\0"s},
                                           ListCase{"found", u"a\0b\0\0"s, u"b", false, u"a\0b\0\0"s},
                                           ListCase{"found_ignoring_case", u"Application\0Pendulum2\0\0"s,
                                                    u"PENDULUM2", false, u"Application\0Pendulum2\0\0"s},
                                           ListCase{"found_ignoring_spaces", u"a\0 Pendulum2 \0\0"s,
                                                    u"  pendulum2", false, u"a\0 Pendulum2 \0\0"s},
                                           ListCase{"name_kept_as_passed", u"a\0\0"s, u" Pendulum2 ", true,
                                                    u"a\0 Pendulum2 \0\0"s},
                                           ListCase{"empty_list", u""s, u"a", true, u"a\0\0"s},
                                           ListCase{"empty_name", u"a\0b\0\0"s, u"", false, u"a\0b\0\0"s},
                                           ListCase{"blank_name", u"a\0b\0\0"s, u"   ", false, u"a\0b\0\0"s},
                                           ListCase{"prefix_is_not_a_match", u"Pendulum\0\0"s, u"Pendulum2",
                                                    true, u"Pendulum\0Pendulum2\0\0"s},
                                           ListCase{"list_without_final_zero", u"a\0b"s, u"c", true,
                                                    u"a\0c\0\0"s}),
                         [](const auto& info) { return std::string(info.param.name); });
