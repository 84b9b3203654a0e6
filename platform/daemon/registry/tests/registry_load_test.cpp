// Loading registry.db at a start: every key below its parent, a large registry's subkeys sorted on
// several threads.
#include "daemon/base/sqlite_db.h"
#include "daemon/registry/registry_store.h"
#include "testing/temporary_folder.h"

#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ntsys::daemon;
using ntsys::testing::TemporaryFolder;

namespace {

// A hive of that many keys below one parent; with `lost`, a key whose parent is missing comes right
// after the hive's root.
std::vector<KeyId> make_store(const std::string& path, int keys, bool lost) {
    std::vector<KeyId> ids;
    auto store = RegistryStore::open(path);
    EXPECT_FALSE(store.is_error());
    EXPECT_FALSE(store.value().begin().is_error());
    ids.push_back(store.value().insert_key(0, "Hive", 1).value());
    if (lost)
        store.value().insert_key(999999999, "Lost", 1).value();
    KeyId parent = store.value().insert_key(ids[0], "Parent", 1).value();
    ids.push_back(parent);
    for (int i = 0; i < keys; ++i)
        ids.push_back(store.value().insert_key(parent, "Key" + std::to_string(keys - i), 1).value());
    EXPECT_FALSE(store.value().commit().is_error());
    return ids;
}

} // namespace

TEST(RegistryLoad, EveryKeyOfALargeRegistryIsLoadedBelowItsParentInNameOrder) {
    TemporaryFolder folder;
    std::string path = folder.path() + "/registry.db";
    int keys = int(KeyTree::threaded_sort_keys) * 6 + 5;
    std::vector<KeyId> ids = make_store(path, keys, false);
    auto store = RegistryStore::open(path);
    ASSERT_FALSE(store.is_error());
    KeyTree tree;
    ASSERT_FALSE(store.value().load(tree).is_error());
    for (KeyId id : ids)
        ASSERT_NE(tree.find(id), nullptr) << id;
    KeyNode* parent = tree.find(ids[1]);
    ASSERT_EQ(tree.children(*parent).size(), std::size_t(keys));
    EXPECT_EQ(tree.at(tree.children(*parent).at(0)).name.view(), "Key1");
    EXPECT_EQ(tree.walk(tree.hive("hive"), {"parent", "KEY77"}), tree.find(ids.back() - 76));
}

// The load stops at the lost key and says why.
TEST(RegistryLoad, AKeyWhoseParentIsMissingFailsTheLoadAsCorrupt) {
    for (int keys : {10, int(KeyTree::threaded_sort_keys) * 2}) {
        TemporaryFolder folder;
        std::string path = folder.path() + "/registry.db";
        make_store(path, keys, true);
        auto store = RegistryStore::open(path);
        ASSERT_FALSE(store.is_error());
        KeyTree tree;
        auto loaded = store.value().load(tree);
        ASSERT_TRUE(loaded.is_error()) << keys;
        EXPECT_TRUE(loaded.error().is_win32(ERROR_REGISTRY_CORRUPT)) << loaded.error().to_string();
    }
}
