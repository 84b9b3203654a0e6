// bench_registry_load [KEYS]: what the daemon's registry costs at a million keys (default 1000000):
// heap bytes a key while the tree is held, and the time to load it from registry.db at a restart,
// paired round by round with a raw read of the same rows from the same file (the floor any load
// pays: SQLite stepping every key and copying its name); and finding keys by id, as handles do, in
// a tree whose ids have gaps against one whose ids follow on.
#include "daemon/base/sqlite_db.h"
#include "daemon/registry/key_tree.h"
#include "daemon/registry/registry_store.h"
#include "support/paired.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using ntsys::daemon::KeyId;
using ntsys::daemon::KeyNode;
using ntsys::daemon::KeyTree;
using ntsys::daemon::RegistryStore;

std::size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// One root, a thousand groups below it and the rest of the keys spread evenly over the groups.
bool make_keys(const std::string& path, long keys) {
    auto store = RegistryStore::open(path);
    if (store.is_error() || store.value().begin().is_error())
        return false;
    auto root = store.value().insert_key(0, "Bench", 1);
    if (root.is_error())
        return false;
    constexpr long groups = 1000;
    std::vector<KeyId> group_ids;
    for (long g = 0; g < groups && long(group_ids.size()) + 1 < keys; ++g) {
        auto id = store.value().insert_key(root.value(), "Group" + std::to_string(g), 1);
        if (id.is_error())
            return false;
        group_ids.push_back(id.value());
    }
    for (long k = 1 + long(group_ids.size()); k < keys; ++k) {
        KeyId parent = group_ids[std::size_t(k) % group_ids.size()];
        if (store.value().insert_key(parent, "Key" + std::to_string(k), 1).is_error())
            return false;
    }
    return !store.value().commit().is_error();
}

bool raw_read(const std::string& path) {
    auto db = ntsys::daemon::SqliteDatabase::open(path);
    if (db.is_error())
        return false;
    auto keys = db.value().prepare("SELECT id, parent, name, written FROM reg_keys ORDER BY id");
    if (keys.is_error())
        return false;
    std::size_t bytes = 0;
    for (;;) {
        auto row = keys.value().step();
        if (row.is_error())
            return false;
        if (!row.value())
            break;
        bytes += std::size_t(keys.value().column_int(0) + keys.value().column_int(1) +
                             keys.value().column_int(3)) +
                 keys.value().column_bytes(2).size();
    }
    return bytes > 0;
}

// Microseconds from opening the store to the tree loaded; the tree is given back after the clock
// stops, as a restart pays no teardown.
double load(const std::string& path) {
    KeyTree tree;
    auto begin = std::chrono::steady_clock::now();
    auto store = RegistryStore::open(path);
    if (store.is_error() || store.value().load(tree).is_error())
        return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
}

// The bench's shape in memory alone, the key numbered k given the id k * step: a step of 2 is a
// database that skipped every other id, as one does after keys were deleted.
void fill(KeyTree& tree, long keys, KeyId step) {
    constexpr long groups = 1000;
    KeyNode* root = tree.add(nullptr, step, "Bench", 1, KeyTree::Order::Later);
    std::vector<KeyNode*> parents;
    for (long k = 1; k < keys; ++k) {
        KeyNode* parent = long(parents.size()) < groups ? root : parents[std::size_t(k) % parents.size()];
        KeyNode* key = tree.add(parent, (k + 1) * step, "Key" + std::to_string(k), 1, KeyTree::Order::Later);
        if (parent == root)
            parents.push_back(key);
    }
    tree.sort_all();
}

// Every key once, in an order of no pattern; false unless each is found.
bool find_all(const KeyTree& tree, const std::vector<KeyId>& ids) {
    std::size_t found = 0;
    for (KeyId id : ids)
        found += tree.find(id) != nullptr;
    return found == ids.size();
}

bool compare_finding(long keys) {
    KeyTree dense, gapped;
    fill(dense, keys, 1);
    fill(gapped, keys, 2);
    std::vector<KeyId> order;
    for (long k = 1; k <= keys; ++k)
        order.push_back(k);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<KeyId> doubled;
    for (KeyId id : order)
        doubled.push_back(id * 2);
    auto result = bench::paired(
        7, 1, [&] { return find_all(gapped, doubled); }, [&] { return find_all(dense, order); });
    if (result.failed)
        return false;
    std::printf("a key found by its id: ids with gaps %.1f ns, ids that follow on %.1f ns: ratio min %.2f, "
                "median %.2f\n",
                result.figure_us * 1000 / double(keys), result.baseline_us * 1000 / double(keys),
                result.min_ratio, result.median_ratio);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    long keys = argc > 1 ? std::atol(argv[1]) : 1000000;
    char dir_template[] = "/tmp/bench_registry_load.XXXXXX";
    if (keys < 2 || !::mkdtemp(dir_template)) {
        std::fprintf(stderr, "usage: bench_registry_load [KEYS >= 2]\n");
        return 2;
    }
    std::string dir = dir_template;
    std::string path = dir + "/registry.db";
    int status = 1;
    if (!make_keys(path, keys)) {
        std::fprintf(stderr, "could not make %ld keys\n", keys);
    } else {
        // Bytes held: the tree loaded and kept, against the heap before; the store is open on both
        // sides, so that its own caches are not counted.
        auto store = RegistryStore::open(path);
        if (!store.is_error()) {
            std::size_t before = heap_in_use();
            KeyTree tree;
            if (!store.value().load(tree).is_error()) {
                std::size_t after = heap_in_use();
                std::printf("registry of %ld keys: heap %.1f MiB, %.1f bytes a key\n", keys,
                            double(after - before) / (1 << 20), double(after - before) / double(keys));
                auto result = bench::paired_timed(
                    7, 1, [&] { return load(path); }, bench::timed([&] { return raw_read(path); }));
                if (!result.failed) {
                    std::printf(
                        "load at a restart: %.1f ms, raw read of the same rows %.1f ms: ratio min %.2f, "
                        "median %.2f\n",
                        result.figure_us / 1000, result.baseline_us / 1000, result.min_ratio,
                        result.median_ratio);
                    status = compare_finding(keys) ? 0 : 1;
                }
            }
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
