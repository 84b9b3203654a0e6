/*
 * Checks how LoadEventStrings moves a SAFEARRAY into the slots of an InsertionStrings record and
 * what it returns. Helpers build BSTR arrays with a chosen lower bound and numbered texts, so an
 * expected text also tells which element landed in a slot. A parameterised test varies bounds and
 * counts; the others cover a second load into a used record, arrays that are refused, and VARIANT
 * elements. The tests own their arrays and destroy them at the end.
 */
#include "basFormatMsg.h"

#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Decimal digits are ASCII, so widening them char by char gives valid UTF-16: prefix u"s" and 12
// give u"s12".
std::u16string numbered(const std::u16string& prefix, size_t number) {
    std::string digits = std::to_string(number);
    return prefix + std::u16string(digits.begin(), digits.end());
}

// A one-dimensional array of texts "<prefix>0", "<prefix>1", ... from the lower bound on.
SAFEARRAY* texts(LONG lower, ULONG count, const std::u16string& prefix = u"s") {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, lower, count);
    for (ULONG i = 0; i < count; ++i) {
        LONG index = lower + static_cast<LONG>(i);
        ntsys::Bstr element(numbered(prefix, i));
        // The array stores its own copy of the string, so element may free its BSTR at the end of
        // the round.
        SafeArrayPutElement(array, &index, element.get());
    }
    return array;
}

struct BoundsCase {
    const char* name;
    LONG lower;
    ULONG count;
    LONG expected;       // What LoadEventStrings returns.
    size_t slots_filled; // How many slots hold a string afterwards.
};

class LoadBounds : public ::testing::TestWithParam<BoundsCase> {};

} // namespace

TEST_P(LoadBounds, StoresFromSlotOneAndCountsTheElements) {
    const BoundsCase& c = GetParam();
    SAFEARRAY* array = texts(c.lower, c.count);
    InsertionStrings record;
    EXPECT_EQ(LoadEventStrings(array, record), c.expected);
    size_t filled = 0;
    for (const auto& slot : record.slots)
        filled += slot.has_value();
    EXPECT_EQ(filled, c.slots_filled);
    // With no slot filled, slots_filled - 1 would wrap round to a huge index.
    if (c.slots_filled > 0) {
        EXPECT_EQ(record.slots[0], u"s0");
        EXPECT_EQ(record.slots[c.slots_filled - 1], numbered(u"s", c.slots_filled - 1));
    }
    SafeArrayDestroy(array);
}

// The count returned and the slots filled part company above 99: 120 elements return 120 but fill
// 99 slots, the last with s98. Bounds -1 to 3 hold five elements, yet the result is 0 and no slot
// is filled.
INSTANTIATE_TEST_SUITE_P(Arrays, LoadBounds,
                         ::testing::Values(BoundsCase{"one", 0, 1, 1, 1}, BoundsCase{"none", 0, 0, 0, 0},
                                           BoundsCase{"none_from_five", 5, 0, 0, 0},
                                           BoundsCase{"from_minus_one", -1, 5, 0, 0},
                                           BoundsCase{"from_one", 1, 3, 3, 3},
                                           BoundsCase{"exactly_99", 0, 99, 99, 99},
                                           BoundsCase{"more_than_99", 0, 120, 120, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadEventStrings, AShorterArrayKeepsTheLaterSlots) {
    InsertionStrings record;
    SAFEARRAY* five = texts(0, 5, u"old");
    SAFEARRAY* three = texts(0, 3, u"new");
    EXPECT_EQ(LoadEventStrings(five, record), 5);
    EXPECT_EQ(LoadEventStrings(three, record), 3);
    // The second load overwrites slots 0 to 2 only, so slots 3 and 4 still hold the first array's
    // texts.
    EXPECT_EQ(record.slots[2], u"new2");
    EXPECT_EQ(record.slots[3], u"old3");
    EXPECT_EQ(record.slots[4], u"old4");
    EXPECT_FALSE(record.slots[5].has_value());
    SafeArrayDestroy(five);
    SafeArrayDestroy(three);
}

TEST(LoadEventStrings, ArraysThatCannotBeReadFailAndChangeNothing) {
    InsertionStrings record;
    record.slots[0] = u"kept";
    SAFEARRAY* no_dimensions = SafeArrayCreate(VT_BSTR, 0, nullptr);
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    SAFEARRAY* two_dimensions = SafeArrayCreate(VT_BSTR, 2, bounds);
    SAFEARRAY* no_data = SafeArrayCreateVector(VT_BSTR, 0, 2);
    // The data pointer is set aside and put back before SafeArrayDestroy, which needs it to free
    // the elements.
    void* data = no_data->pvData;
    no_data->pvData = nullptr;
    // A refusal is a result without a value, unlike the 0 of an empty array.
    EXPECT_FALSE(LoadEventStrings(nullptr, record).has_value());
    EXPECT_FALSE(LoadEventStrings(no_dimensions, record).has_value());
    EXPECT_FALSE(LoadEventStrings(two_dimensions, record).has_value());
    EXPECT_FALSE(LoadEventStrings(no_data, record).has_value());
    EXPECT_EQ(record.slots[0], u"kept");
    no_data->pvData = data;
    SafeArrayDestroy(no_dimensions);
    SafeArrayDestroy(two_dimensions);
    SafeArrayDestroy(no_data);
}

TEST(LoadEventStrings, VariantElementsBecomeText) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ntsys::Variant number = ntsys::Variant::from_i4(5), flag = ntsys::Variant::from_bool(true);
    LONG index = 0;
    SafeArrayPutElement(array, &index, number.get());
    index = 1;
    SafeArrayPutElement(array, &index, flag.get());
    InsertionStrings record;
    EXPECT_EQ(LoadEventStrings(array, record), 2);
    EXPECT_EQ(record.slots[0], u"5");
    EXPECT_EQ(record.slots[1], u"True");
    SafeArrayDestroy(array);
}
