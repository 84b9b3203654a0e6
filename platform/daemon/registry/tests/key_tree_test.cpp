// The registry tree's compact parts: names kept in place or on the heap, keys found by their ids
// without an index, and removed keys' places given back.
#include "daemon/registry/key_path.h"
#include "daemon/registry/key_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

using namespace ntsys::daemon;

TEST(KeyName, KeepsNamesOfEveryLengthThroughMoves) {
    for (std::size_t length : {0, 1, 11, 12, 255}) {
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

// Ids with gaps, as a database that deleted rows hands them out, and far jumps; keys removed from
// anywhere and the pool compacted now and then, against a plain map of the same changes.
TEST(KeyPool, FindsWhatAPlainMapFindsThroughRemovalsAndCompactions) {
    std::mt19937 random(777);
    KeyPool pool;
    std::map<KeyId, bool> standing; // Every id made, and whether its key still stands.
    KeyId id = 5;
    auto check = [&](const char* when) {
        KeyPlace last = 0;
        for (auto [each, stands] : standing) {
            KeyPlace place = pool.find(each);
            ASSERT_EQ(place != 0, stands) << "id " << each << " " << when;
            if (!standing.count(each - 1)) {
                ASSERT_EQ(pool.find(each - 1), 0u) << "id " << each - 1 << ", never made, " << when;
            }
            if (place) {
                EXPECT_EQ(pool.at(place).id, each);
                EXPECT_GT(place, last) << "places out of id order " << when;
                last = place;
            }
        }
        EXPECT_EQ(pool.find(1), 0u);
        EXPECT_EQ(pool.find(id + 1), 0u);
    };
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 2000; ++i) {
            id += random() % 4 == 0 ? 1 + random() % 5 : 1;
            if (i == 1000)
                id += 1000003;
            ASSERT_NE(pool.make(id), 0u);
            standing[id] = true;
        }
        for (int i = 0; i < 1500; ++i) {
            auto it = std::next(standing.begin(), std::ptrdiff_t(random() % standing.size()));
            pool.give_back(pool.find(it->first));
            it->second = false;
        }
        check("after removals");
        if (round % 2) {
            pool.compact();
            EXPECT_EQ(pool.removed(), 0u);
            check("after compacting");
        }
    }
    EXPECT_EQ(pool.make(id), 0u) << "an id not above every other";
}

namespace {

// A key of that name below the hive with many subkeys (short and long names), each holding a value.
KeyNode* add_family(KeyTree& tree, KeyNode* hive, KeyId first_id, const std::string& name = "Family") {
    KeyNode* parent = tree.add(hive, first_id, name, 1);
    for (KeyId i = 1; i <= 100; ++i) {
        std::string child_name =
            i % 2 ? "Child" + std::to_string(i) : "AChildWithALongName" + std::to_string(i);
        KeyNode* child = tree.add(parent, first_id + i, child_name, 1);
        tree.set_value(*child, "Number", RegistryValue{4, "abcd"});
    }
    return parent;
}

KeyId family_id(int family) {
    return 10 + family * 200;
}

} // namespace

TEST(KeyTree, RemovedKeysAreGoneAndCompactingKeepsEveryOtherKeyWhereItWas) {
    KeyTree tree;
    KeyNode* hive = tree.add(nullptr, 1, "Hive", 1);
    std::int64_t empty_bytes = tree.hive_bytes(*hive);
    constexpr int families = 90;
    for (int family = 0; family < families; ++family) {
        KeyNode* added = add_family(tree, tree.find(1), family_id(family), "Family" + std::to_string(family));
        // Two of three go again, so that their places lie between standing ones.
        if (family % 3)
            tree.remove(added);
    }
    EXPECT_EQ(tree.find(family_id(1)), nullptr);
    EXPECT_EQ(tree.find(family_id(1) + 50), nullptr);
    ASSERT_TRUE(tree.worth_compacting());
    std::int64_t bytes = tree.hive_bytes(*tree.find(1));
    tree.compact();
    EXPECT_FALSE(tree.worth_compacting());

    hive = tree.find(1);
    EXPECT_EQ(tree.hive_bytes(*hive), bytes);
    EXPECT_EQ(tree.children(*hive).size(), std::size_t(families / 3));
    for (int family = 0; family < families; ++family) {
        KeyNode* found = tree.child(*hive, "FAMILY" + std::to_string(family));
        ASSERT_EQ(found != nullptr, family % 3 == 0) << family;
        ASSERT_EQ(tree.find(family_id(family) + 50) != nullptr, family % 3 == 0) << family;
        if (!found)
            continue;
        EXPECT_EQ(found->id, family_id(family));
        EXPECT_EQ(tree.children(*found).size(), 100u);
        KeyNode* child = tree.walk(hive, {"family" + std::to_string(family), "achildwithalongname50"});
        ASSERT_EQ(child, tree.find(family_id(family) + 50));
        EXPECT_EQ(tree.parent(*child), found);
        EXPECT_EQ(&tree.hive_of(*child), hive);
        EXPECT_EQ(tree.value(*child, "number")->data, "abcd");
        EXPECT_EQ(tree.path_length(*child),
                  found->name.size() + std::string("\\AChildWithALongName50").size());
    }

    // Keys added after compacting are found and counted as before, and removing everything
    // leaves the hive as it began.
    KeyNode* later = tree.add(tree.child(*hive, "Family3"), 100000, "Later", 2);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(tree.walk(hive, {"Family3", "LATER"}), later);
    EXPECT_EQ(tree.hive_bytes(*hive), bytes + key_bytes("Later"));
    for (int family = 0; family < families; family += 3)
        tree.remove(tree.child(*tree.find(1), "Family" + std::to_string(family)));
    tree.compact();
    EXPECT_EQ(tree.hive_bytes(*tree.find(1)), empty_bytes);
    EXPECT_TRUE(tree.children(*tree.find(1)).empty());
}

TEST(KeyTree, AKeyAddedUnderATakenNameReplacesTheOldAndEverythingBelowIt) {
    KeyTree tree;
    KeyNode* hive = tree.add(nullptr, 1, "Hive", 1);
    std::int64_t empty_bytes = tree.hive_bytes(*hive);
    add_family(tree, hive, 10);
    KeyNode* replacement = tree.add(hive, 500, "FAMILY", 2);
    EXPECT_EQ(tree.children(*hive).size(), 1u);
    EXPECT_EQ(tree.child(*hive, "family"), replacement);
    EXPECT_EQ(tree.find(10), nullptr);
    EXPECT_EQ(tree.find(11), nullptr);
    EXPECT_TRUE(tree.children(*replacement).empty());
    EXPECT_EQ(tree.hive_bytes(*hive), empty_bytes + key_bytes("FAMILY"));
}

// Loading adds keys out of order and sorts every key's subkeys at the end, in shares on several
// threads: each share must be sorted, wherever its keys lie in the pool.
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
        ASSERT_EQ(tree.children(*parent).size(), 20u);
        for (std::size_t i = 1; i < tree.children(*parent).size(); ++i)
            EXPECT_TRUE(folded_less(tree.at(tree.children(*parent).at(i - 1)).name,
                                    tree.at(tree.children(*parent).at(i)).name))
                << parent->name.view() << " at " << i;
    }
    EXPECT_EQ(tree.walk(hive, {"PARENT7", "Key_Long_" + std::to_string((7 * 7919) % 4001)}), nullptr);
    EXPECT_EQ(tree.walk(hive, {"PARENT7", "\xe9" + std::to_string((7 * 7919) % 4001)}), tree.find(1007));
    EXPECT_EQ(tree.walk(hive, {"PARENT11", "Key_Long_" + std::to_string((11 * 7919) % 4001)}),
              tree.find(1011));
}
