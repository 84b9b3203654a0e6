// The registry tree's compact parts: names kept in place or on the heap, and places of removed
// keys handed to new ones.
#include "daemon/registry/key_path.h"
#include "daemon/registry/key_tree.h"

#include <gtest/gtest.h>

#include <string>

using namespace ntsys::daemon;

TEST(KeyName, KeepsNamesOfEveryLengthThroughMoves) {
    for (std::size_t length : {0, 1, 15, 16, 255}) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(char(i % 2 ? 'a' + i % 26 : 'A' + i % 26));
        KeyName name(text);
        EXPECT_EQ(name.view(), text) << length;
        KeyName moved(std::move(name));
        EXPECT_EQ(moved.view(), text) << length;
        EXPECT_EQ(name.view(), "") << length;
        KeyName over(std::string(40, 'x'));
        over = std::move(moved);
        EXPECT_EQ(over.view(), text) << length;
        over = KeyName("Short");
        EXPECT_EQ(over.view(), "Short") << length;
    }
}

namespace {

// A hive with one key of many subkeys (short and long names), each holding a value.
KeyNode* add_family(KeyTree& tree, KeyNode* hive, KeyId first_id) {
    KeyNode* parent = tree.add(hive, first_id, "Family", 1);
    for (KeyId i = 1; i <= 100; ++i) {
        std::string name = i % 2 ? "Child" + std::to_string(i) : "AChildWithALongName" + std::to_string(i);
        KeyNode* child = tree.add(parent, first_id + i, name, 1);
        tree.set_value(*child, "Number", RegistryValue{4, "abcd"});
    }
    return parent;
}

} // namespace

TEST(KeyTree, RemovedKeysLeaveNothingBehindForTheKeysThatTakeTheirPlaces) {
    KeyTree tree;
    KeyNode* hive = tree.add(nullptr, 1, "Hive", 1);
    std::int64_t empty_bytes = tree.hive_bytes(*hive);
    tree.remove(add_family(tree, hive, 10));
    EXPECT_EQ(tree.hive_bytes(*hive), empty_bytes);
    EXPECT_EQ(tree.find(10), nullptr);
    EXPECT_EQ(tree.find(60), nullptr);
    EXPECT_TRUE(hive->children.empty());

    // The new keys take the old places: each must start empty.
    KeyNode* parent = tree.add(hive, 1000, "Again", 2);
    for (KeyId i = 1; i <= 100; ++i) {
        KeyNode* child = tree.add(parent, 1000 + i, "New" + std::to_string(i), 2);
        EXPECT_TRUE(child->children.empty());
        EXPECT_TRUE(child->values.empty());
        EXPECT_EQ(child->parent, parent);
    }
    EXPECT_EQ(parent->children.size(), 100u);
    EXPECT_EQ(tree.find(1050)->name.view(), "New50");
    EXPECT_EQ(tree.walk(hive, {"AGAIN", "new7"}), tree.find(1007));
}

TEST(KeyTree, AKeyAddedUnderATakenNameReplacesTheOldAndEverythingBelowIt) {
    KeyTree tree;
    KeyNode* hive = tree.add(nullptr, 1, "Hive", 1);
    std::int64_t empty_bytes = tree.hive_bytes(*hive);
    add_family(tree, hive, 10);
    KeyNode* replacement = tree.add(hive, 500, "FAMILY", 2);
    EXPECT_EQ(hive->children.size(), 1u);
    EXPECT_EQ(hive->child("family"), replacement);
    EXPECT_EQ(tree.find(10), nullptr);
    EXPECT_EQ(tree.find(11), nullptr);
    EXPECT_TRUE(replacement->children.empty());
    EXPECT_EQ(tree.hive_bytes(*hive), empty_bytes + key_bytes("FAMILY"));
}

// Loading adds keys out of order and sorts every key's subkeys at the end, in shares on several
// threads: each share must be sorted, wherever its keys lie in the index.
TEST(KeyTree, SortingAfterLoadingPutsEveryKeysSubkeysInNameOrder) {
    KeyTree tree;
    KeyNode* hive = tree.add(nullptr, 1, "Hive", 1, KeyTree::Order::Later);
    std::vector<KeyNode*> parents;
    for (KeyId p = 0; p < 200; ++p)
        parents.push_back(tree.add(hive, 2 + p, "Parent" + std::to_string(p), 1, KeyTree::Order::Later));
    KeyId id = 1000;
    for (int i = 0; i < 4000; ++i) {
        // Names in no order, of both cases: short ones, long ones alike in their first eight
        // bytes and beyond, and ones of bytes past ASCII.
        int number = (i * 7919) % 4001;
        std::string name = i % 5 == 0   ? "k" + std::to_string(number)
                           : i % 7 == 0 ? "\xe9" + std::to_string(number)
                           : i % 3      ? "kEy_long_" + std::to_string(number)
                                        : "KEY_LONG_" + std::to_string(number);
        tree.add(parents[std::size_t(i) % parents.size()], id++, name, 1, KeyTree::Order::Later);
    }
    tree.sort_all();
    for (KeyNode* parent : parents) {
        ASSERT_EQ(parent->children.size(), 20u);
        for (std::size_t i = 1; i < parent->children.size(); ++i)
            EXPECT_TRUE(folded_less(parent->children.at(i - 1)->name, parent->children.at(i)->name))
                << parent->name.view() << " at " << i;
    }
    EXPECT_EQ(tree.walk(hive, {"PARENT7", "Key_Long_" + std::to_string((7 * 7919) % 4001)}), nullptr);
    EXPECT_EQ(tree.walk(hive, {"PARENT7", "\xe9" + std::to_string((7 * 7919) % 4001)}), tree.find(1007));
    EXPECT_EQ(tree.walk(hive, {"PARENT11", "Key_Long_" + std::to_string((11 * 7919) % 4001)}),
              tree.find(1011));
}
