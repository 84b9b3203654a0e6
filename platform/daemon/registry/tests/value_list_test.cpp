// A key's packed values against a plain list of the same changes.
#include "daemon/registry/key_path.h"
#include "daemon/registry/value_list.h"

#include <ntsys/registry.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace ntsys;
using namespace ntsys::daemon;

namespace {

// What the list must hold: the values in the order first set, each with its first name.
using Model = std::vector<NamedRegistryValue>;

// Keeps the first name when only the case differs: "TYPE" set after "Type" changes the value and
// leaves the name "Type".
void set_in(Model& model, const std::string& name, const RegistryValue& value) {
    for (auto& held : model) {
        if (names_equal(held.name, name)) {
            held.value = value;
            return;
        }
    }
    model.push_back({name, value});
}

// Closes the gap, so the values after it keep their order, as the list must do when it moves its
// slots.
bool erase_in(Model& model, const std::string& name) {
    for (auto it = model.begin(); it != model.end(); ++it) {
        if (names_equal(it->name, name)) {
            model.erase(it);
            return true;
        }
    }
    return false;
}

// The sizes are compared first, since the loop indexes the model by the list's own count. Names
// are compared letter for letter, so a value that took on a later spelling fails here.
void expect_same(const ValueList& list, const Model& model, int step) {
    ASSERT_EQ(list.size(), model.size()) << "after step " << step;
    std::size_t index = 0;
    for (ValueView value : list) {
        const NamedRegistryValue& expected = model[index];
        ASSERT_EQ(value.name, expected.name) << "index " << index << " after step " << step;
        ASSERT_EQ(value.type, expected.value.type) << expected.name << " after step " << step;
        ASSERT_EQ(value.data, expected.value.data) << expected.name << " after step " << step;
        ASSERT_EQ(list.at(index).name, expected.name);
        ++index;
    }
    ASSERT_EQ(index, model.size());
}

} // namespace

// Few names in mixed case, among them names the system writes everywhere, so that values are set
// again, grow, shrink and go many times over; sizes from nothing to past what one growth of the
// block gives.
TEST(ValueList, HoldsWhatAPlainListHoldsThroughManyChanges) {
    // A fixed seed gives the same run of changes each time, so a failure's step number can be
    // reached again.
    std::mt19937 random(12345);
    // "Type" is stored by its number and "TYPE" by its letters, yet both name one value. The 300
    // letters need a name field of 600, which takes two bytes.
    const std::vector<std::string> names = {"",
                                            "Type",
                                            "TYPE",
                                            "ImagePath",
                                            "imagepath",
                                            "DependOnService",
                                            "x",
                                            std::string(300, 'N'),
                                            "Zero\x01"
                                            "Byte"};
    const std::vector<std::size_t> sizes = {0, 1, 4, 15, 16, 17, 200, 5000};
    // Types of one to five bytes, kept as short as they are.
    const std::vector<DWORD> types = {REG_SZ, REG_DWORD, REG_MULTI_SZ, 0, 127, 128, 300, 0xffffffff};
    ValueList list;
    Model model;
    for (int step = 0; step < 20000; ++step) {
        const std::string& name = names[random() % names.size()];
        int action = int(random() % 10);
        // Of ten draws, six set a value, three erase one and one shrinks the block, which may be
        // empty by then.
        if (action < 6) {
            std::size_t size = sizes[random() % sizes.size()];
            RegistryValue value{types[random() % types.size()], std::string(size, char('a' + step % 26))};
            if (size > 0)
                value.data[size - 1] = char(step & 0xff);
            list.set(name, value.type, value.data);
            set_in(model, name, value);
        } else if (action < 9) {
            ASSERT_EQ(list.erase(name), erase_in(model, name)) << name << " at step " << step;
        } else {
            list.shrink_to_fit();
        }
        // A failed assertion in the helper returns only from the helper; this wrapper ends the
        // test at the first step that differs.
        ASSERT_NO_FATAL_FAILURE(expect_same(list, model, step));
        auto found = list.find(name);
        bool in_model = false;
        for (const auto& held : model)
            in_model |= names_equal(held.name, name);
        ASSERT_EQ(found.has_value(), in_model) << name << " at step " << step;
    }
}

// Erasing from the front moves the remaining slots each time, and the last erase drops the block,
// so the final lookups run on a list without one.
TEST(ValueList, LoadedValuesKeepTheirOrderAndAnEmptiedListHoldsNothing) {
    ValueList list;
    for (int i = 0; i < 100; ++i)
        list.append("v" + std::to_string(i), REG_DWORD, std::string(4, char(i)));
    list.shrink_to_fit();
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list.at(57).name, "v57");
    EXPECT_EQ(list.at(57).data, std::string(4, char(57)));
    EXPECT_EQ(list.find("V99")->name, "v99");
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(list.erase("V" + std::to_string(i)));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.find("v1"));
    EXPECT_FALSE(list.erase("v1"));
}

// Only sizes are computed here, nothing is allocated. For 0xfff00000 bytes, the header takes 16,
// the entry's numbers 11, the letter 1 and the slot 4: 0xfff00020 in all, still under the limit of
// 0xfffffff0.
TEST(ValueList, RefusesOnlyWhatWouldTakeABlockPast4GiB) {
    ValueList list;
    EXPECT_TRUE(list.has_room("a", NTSYS_MAX_VALUE_SIZE));
    EXPECT_TRUE(list.has_room("a", 0xfff00000));
    EXPECT_FALSE(list.has_room("a", 0xfffffff0));
}
