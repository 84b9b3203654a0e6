// The registry's index of keys by id against a plain map of the same changes.
#include "daemon/registry/key_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <unordered_map>

using namespace ntsys::daemon;

// Ids in runs, as the database hands them out, and a few far apart; erasing from the middle of a
// run is where an open-addressed table loses keys.
TEST(KeyIndex, FindsWhatAPlainMapFindsThroughManyChanges) {
    std::mt19937 random(777);
    std::vector<std::unique_ptr<KeyNode>> nodes;
    for (KeyId id = 1; id <= 3000; ++id) {
        nodes.push_back(std::make_unique<KeyNode>());
        nodes.back()->id = id % 500 == 0 ? id * 1000003 : id;
    }
    KeyIndex index;
    std::unordered_map<KeyId, KeyNode*> model;
    for (int step = 0; step < 60000; ++step) {
        KeyNode* node = nodes[random() % (step < 20000 ? 1000 : nodes.size())].get();
        if (random() % 3 != 0) {
            index.insert(node);
            model[node->id] = node;
        } else {
            index.erase(node->id);
            model.erase(node->id);
        }
        if (step % 97 == 0) {
            for (const auto& each : nodes) {
                auto it = model.find(each->id);
                ASSERT_EQ(index.find(each->id), it == model.end() ? nullptr : it->second)
                    << "id " << each->id << " after step " << step;
            }
        }
    }
    std::size_t visited = 0;
    index.each([&](KeyNode& node) {
        ++visited;
        EXPECT_EQ(model.at(node.id), &node);
    });
    EXPECT_EQ(visited, model.size());
    EXPECT_EQ(KeyIndex().find(1), nullptr);
}
