// The registry held in memory, in step with registry.db: every read is served from here, and every
// write changes it only after its transaction has committed. The caller does the locking.
#pragma once

#include "daemon/registry/key_pool.h"
#include "daemon/registry/registry_value.h"
#include "daemon/registry/value_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ntsys::daemon {

// Whether a write may grow a hive past its size limit: administrators' writes may.
enum class SizeLimit { Ignore, Apply };

// What a key and a value count towards their hive's size: their bytes and what keeping them costs.
std::int64_t key_bytes(std::string_view name);
std::int64_t value_bytes(std::string_view name, std::size_t data_size);

// Pointers to keys stay valid until the key is removed or the tree compacted.
class KeyTree {
  public:
    enum class Order { Keep, Later };
    // Sorting fewer keys' subkeys is quicker on one thread: a new thread may wait milliseconds for a
    // processor on a busy computer, and the first client of a new root waits for its daemon's registry.
    static constexpr std::size_t threaded_sort_keys = 4096;

    KeyTree() = default;
    KeyTree(const KeyTree&) = delete;
    KeyTree& operator=(const KeyTree&) = delete;
    // Drops every key, for loading again.
    void clear();

    // Adds a key below its parent (null for a hive's root); returns it, or null when its id is not
    // above every id the tree holds. With Order::Later the siblings are put in order only by
    // sort_all(), so that loading many keys stays linear.
    KeyNode* add(KeyNode* parent, KeyId id, std::string_view name, std::int64_t written,
                 Order order = Order::Keep);
    void sort_all();
    std::size_t key_count() const { return m_pool.size() - m_pool.removed(); }
    // Removes a key and everything below it; their places are given back by compact().
    void remove(KeyNode* node);
    // Whether enough keys were removed that compact() should give their places back.
    bool worth_compacting() const;
    // Moves the keys together over the removed ones' places: no pointer to a key survives it.
    void compact();

    KeyNode* find(KeyId id) const;
    KeyNode& at(KeyPlace place) const { return m_pool.at(place); }
    // The root of a hive by its stored name, or null.
    KeyNode* hive(std::string_view name) const;
    // Null for a hive's root.
    KeyNode* parent(const KeyNode& node) const;
    KeyNode* child(const KeyNode& node, std::string_view name) const;
    // Walks down from a key; null when a name is missing.
    KeyNode* walk(KeyNode* from, const std::vector<std::string_view>& names) const;
    // The root of the hive it belongs to; itself for a root.
    const KeyNode& hive_of(const KeyNode& node) const;
    // Length of the path from the hive's root, for the path limit.
    std::size_t path_length(const KeyNode& node) const;

    const ChildList& children(const KeyNode& node) const { return m_pool.children(node); }
    const ValueList& values(const KeyNode& node) const { return m_pool.values(node); }
    std::optional<ValueView> value(const KeyNode& node, std::string_view name) const {
        return values(node).find(name);
    }

    // What the key's whole hive holds, for its size limit.
    std::int64_t hive_bytes(const KeyNode& node) const;

    // Sets a value in memory: an existing one keeps its place and first name.
    void set_value(KeyNode& node, std::string_view name, const RegistryValue& value);
    // Returns false when there was no such value.
    bool erase_value(KeyNode& node, std::string_view name);
    // Appends a value read from the database, which has no two of one name.
    void add_loaded_value(KeyNode& node, std::string_view name, DWORD type, std::string_view data);
    // Gives back the room the key's values keep for more, for a key written whole.
    void shrink_values(KeyNode& node);

  private:
    void count(const KeyNode& node, std::int64_t bytes);
    // Uncounts the key and everything below it and gives back the places below it; returns its own.
    KeyPlace forget(KeyNode& node);

    KeyPool m_pool;                                       // Every key, in id order.
    ChildList m_hives;                                    // The hives' roots.
    std::unordered_map<KeyId, std::int64_t> m_hive_bytes; // By hive root; see hive_bytes().
};

} // namespace ntsys::daemon
