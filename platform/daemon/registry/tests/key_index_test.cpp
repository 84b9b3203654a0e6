// The registry's index of keys by id against a plain map of the same changes.
#include "daemon/registry/key_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

using namespace ntsys::daemon;

// Ids in runs, as the database hands them out, and a few far apart; erasing from the middle of a
// run is where an open-addressed table loses keys.
TEST(KeyIndex, FindsWhatAPlainMapFindsThroughManyChanges) {
    std::mt19937 random(777);
    KeyPool pool;
    std::vector<KeyPlace> places;
    for (KeyId id = 1; id <= 3000; ++id) {
        places.push_back(pool.make());
        pool.at(places.back()).id = id % 500 == 0 ? id * 1000003 : id;
    }
    KeyIndex index(pool);
    std::unordered_map<KeyId, KeyNode*> model;
    for (int step = 0; step < 60000; ++step) {
        KeyPlace place = places[random() % (step < 20000 ? 1000 : places.size())];
        KeyNode* node = &pool.at(place);
        if (random() % 3 != 0) {
            index.insert(place);
            model[node->id] = node;
        } else {
            EXPECT_EQ(index.erase(node->id), model.count(node->id) ? place : 0);
            model.erase(node->id);
        }
        if (step % 97 == 0) {
            for (KeyPlace each : places) {
                KeyId id = pool.at(each).id;
                auto it = model.find(id);
                ASSERT_EQ(index.find(id), it == model.end() ? nullptr : it->second)
                    << "id " << id << " after step " << step;
            }
        }
    }
    std::size_t visited = 0;
    index.each([&](KeyNode& node) {
        ++visited;
        EXPECT_EQ(model.at(node.id), &node);
    });
    EXPECT_EQ(visited, model.size());
    EXPECT_EQ(KeyIndex(pool).find(1), nullptr);
}
