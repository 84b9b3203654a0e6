// The console's variant value and result table.
#include "ObjectData.h"
#include "testing/case_names.h"

#include <gtest/gtest.h>

using helmdesk::ObjectData;
using helmdesk::Variant;
using helmdesk::VariantArray;

namespace {

struct LongCase {
    Variant value;
    std::optional<std::int32_t> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LongCase. The type prints as its index, and "none" stands for nullopt.
void PrintTo(const LongCase& c, std::ostream* out) {
    *out << "type " << int(c.value.type()) << " -> " << (c.expected ? std::to_string(*c.expected) : "none");
}

class VariantToLong : public ::testing::TestWithParam<LongCase> {};

TEST_P(VariantToLong, ReadsAsWholeNumber) {
    EXPECT_EQ(GetParam().value.to_long(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VariantToLong,
    ::testing::Values(LongCase{Variant(std::int16_t(-7)), -7}, LongCase{Variant(std::int32_t(0x110)), 0x110},
                      LongCase{Variant(2.5), 2}, LongCase{Variant(3.5), 4}, LongCase{Variant(-2.5), -2},
                      LongCase{Variant(128.4999), 128}, LongCase{Variant(true), -1},
                      LongCase{Variant(u" 200 "), 200}, LongCase{Variant(u"254.5"), 254},
                      LongCase{Variant(u"1e2"), 100}, LongCase{Variant(u""), std::nullopt},
                      LongCase{Variant(u"12a"), std::nullopt}, LongCase{Variant(u"0x10"), std::nullopt},
                      LongCase{Variant(u"inf"), std::nullopt}, LongCase{Variant(u"-"), std::nullopt},
                      LongCase{Variant(u"3000000000"), std::nullopt}, LongCase{Variant(), std::nullopt}),
    ntsys::testing::PrintedName());

TEST(Variant, ArrayCopyIsIndependent) {
    Variant original(VariantArray({{1, 2}, {1, 3}}));
    Variant copy = original;
    *const_cast<VariantArray*>(copy.array())->at({2, 3}) = Variant(u"changed");
    EXPECT_TRUE(original.array()->at({2, 3})->is_empty());
    EXPECT_EQ(*copy.array()->at({2, 3}), Variant(u"changed"));
    // Past the first dimension, below its lower bound, and too few indices: each must give null.
    EXPECT_EQ(copy.array()->at({3, 1}), nullptr);
    EXPECT_EQ(copy.array()->at({0, 1}), nullptr);
    EXPECT_EQ(copy.array()->at({1}), nullptr);
}

TEST(Variant, TextForms) {
    EXPECT_EQ(Variant(std::int32_t(-42)).to_text(), u"-42");
    EXPECT_EQ(Variant(0.26).to_text(), u"0.26");
    EXPECT_EQ(Variant(false).to_text(), u"False");
    EXPECT_EQ(Variant().to_text(), u"");
}

TEST(ObjectData, UnsizedObjectOffersNothing) {
    ObjectData table;
    // One count below 1 is enough to leave a new table unsized, even when the other is valid.
    for (auto [cols, rows] : {std::pair{11, 0}, std::pair{0, 5}, std::pair{-1, 3}}) {
        table.Initialize(cols, rows);
        EXPECT_EQ(table.DataRows(), 0);
        EXPECT_EQ(table.DataCols(), 0);
    }
    table.AddDataItem(1, 1, Variant(u"x"));
    EXPECT_TRUE(table.Item(1, 1).is_empty());
    // array() points into the variant it is called on, so the returned copy is kept in a local
    // that outlives the pointer.
    Variant data_copy = table.DataArray();
    const VariantArray* data = data_copy.array();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->dimensions(), 0);
    EXPECT_EQ(data->element_count(), 0u);
    Variant columns_copy = table.ColumnArray();
    EXPECT_EQ(columns_copy.array()->dimensions(), 0);
}

TEST(ObjectData, SizedTableKeepsCellsInBounds) {
    ObjectData table;
    // Initialize takes columns before rows, while cells are addressed by row and then column; the
    // valid cells here run from (1, 1) to (3, 11).
    table.Initialize(11, 3);
    EXPECT_EQ(table.DataRows(), 3);
    EXPECT_EQ(table.DataCols(), 11);
    table.AddDataItem(3, 11, Variant(u"last"));
    table.AddDataItem(4, 1, Variant(u"outside"));
    table.AddDataItem(1, 12, Variant(u"outside"));
    // The column array has two entries per column, so index 3 is dropped and the upper bound
    // checked below stays 2.
    table.AddColumnItem(11, 2, Variant(std::int16_t(0)));
    table.AddColumnItem(11, 3, Variant(u"outside"));
    EXPECT_EQ(table.Item(3, 11), Variant(u"last"));
    EXPECT_TRUE(table.Item(4, 1).is_empty());
    EXPECT_TRUE(table.Item(1, 12).is_empty());
    EXPECT_TRUE(table.Item(0, 0).is_empty());

    Variant data_copy = table.DataArray();
    const VariantArray* data = data_copy.array();
    EXPECT_EQ(data->lower_bound(1), 1);
    EXPECT_EQ(data->upper_bound(1), 3);
    EXPECT_EQ(data->upper_bound(2), 11);
    EXPECT_EQ(data->element_count(), 33u);
    Variant columns_copy = table.ColumnArray();
    const VariantArray* columns = columns_copy.array();
    EXPECT_EQ(columns->upper_bound(1), 11);
    EXPECT_EQ(columns->upper_bound(2), 2);
    EXPECT_EQ(*columns->at({11, 2}), Variant(std::int16_t(0)));
}

TEST(ObjectData, InitializeAgainEmptiesAndBadCountKeeps) {
    ObjectData table;
    table.Initialize(2, 2);
    table.AddDataItem(1, 2, Variant(u"kept"));
    // A row count of 0 leaves the cells alone, whereas a valid size empties them even when it
    // repeats the current one.
    table.Initialize(2, 0);
    EXPECT_EQ(table.Item(1, 2), Variant(u"kept"));
    table.Initialize(2, 2);
    EXPECT_TRUE(table.Item(1, 2).is_empty());
}

TEST(ObjectData, StoresCopiesAndHandsOutCopies) {
    ObjectData table;
    table.Initialize(1, 1);
    std::int32_t state = 4;
    table.AddDataItem(1, 1, state);
    state = 1;
    EXPECT_EQ(table.Item(1, 1), Variant(std::int32_t(4)));

    Variant copy = table.DataArray();
    *const_cast<VariantArray*>(copy.array())->at({1, 1}) = Variant(u"changed");
    EXPECT_EQ(table.Item(1, 1), Variant(std::int32_t(4)));
}

TEST(ObjectData, SizingBeyondMemoryLeavesCountsAsSet) {
    ObjectData table;
    table.Initialize(2, 1);
    table.AddDataItem(1, 1, Variant(u"old"));
    // This many cells cannot be allocated, yet the row count takes the new value while the old
    // cell stays readable. Access therefore has to be checked against the array held, not the
    // counts: (5, 5) lies within the counts but outside the old array of 1 row and 2 columns.
    table.Initialize(0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_EQ(table.DataRows(), 0x7FFFFFFF);
    EXPECT_TRUE(table.Item(5, 5).is_empty());
    EXPECT_EQ(table.Item(1, 1), Variant(u"old"));
}

} // namespace
