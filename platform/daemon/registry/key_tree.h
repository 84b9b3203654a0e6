// The registry held in memory, in step with registry.db: every read is served from here, and every
// write changes it only after its transaction has committed. The caller does the locking.
#pragma once

#include "daemon/registry/key_index.h"
#include "daemon/registry/key_name.h"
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

// The subkeys of one key in the order of their folded names: a name is found by binary search and
// an index is reached at once, so that listing costs the same at any index. Names are folded as
// they are compared, not kept folded beside each key. Most keys have no subkeys and keep no list.
// The keys themselves belong to their tree's KeyPool.
class ChildList {
  public:
    using Nodes = std::vector<KeyNode*>;

    // By name, compared without letter case.
    KeyNode* find(std::string_view name) const;
    KeyNode* at(std::size_t index) const { return (*m_nodes)[index]; }
    std::size_t size() const { return m_nodes ? m_nodes->size() : 0; }
    bool empty() const { return size() == 0; }
    Nodes::const_iterator begin() const { return nodes().begin(); }
    Nodes::const_iterator end() const { return nodes().end(); }

    // The list must hold no key of the same name.
    void insert(KeyNode* node);
    // Adds without keeping the order, for loading many at once; sort() restores it and gives back
    // the room kept for more.
    void append(KeyNode* node);
    void sort();
    void erase(const KeyNode& node);

  private:
    const Nodes& nodes() const;
    Nodes& nodes_to_change();
    Nodes::const_iterator lower_bound(std::string_view name) const;

    std::unique_ptr<Nodes> m_nodes; // Sorted by folded name, except while loading; null while empty.
};

// Every key of the computer is one of these in memory, so it holds little beside its values.
struct KeyNode {
    KeyId id = 0;              // The key's row in the database.
    KeyNode* parent = nullptr; // Null for a hive's root.
    std::int64_t written = 0;  // Last write, nanoseconds since 1970.
    KeyName name;              // As it was created.
    ChildList children;        // In name order.
    ValueList values;          // In the order they were first set.

    // The root of the hive it belongs to; itself for a root.
    const KeyNode& hive() const;
    // Length of the path from the hive's root, for the path limit.
    std::size_t path_length() const;
    const KeyNode* child(std::string_view name) const;
    KeyNode* child(std::string_view name);
    std::optional<ValueView> value(std::string_view name) const { return values.find(name); }
};

// Where a tree's keys live: in blocks of many, so that a key costs no allocation of its own and is
// named by a 32-bit place, and a removed key's place is kept for the next one. The registry's
// memory runs out long before four billion keys.
class KeyPool {
  public:
    KeyPlace make();
    KeyNode& at(KeyPlace place) const { return m_blocks[(place - 1) / block_keys][(place - 1) % block_keys]; }
    // Empties the key and keeps its place.
    void give_back(KeyPlace place);

  private:
    static constexpr std::size_t block_keys = 4096;

    std::vector<std::unique_ptr<KeyNode[]>> m_blocks; // All full but the last.
    std::size_t m_used_in_last = block_keys;          // Keys handed out from the last block.
    std::vector<KeyPlace> m_free;                     // Places of removed keys.
};

// What a key and a value count towards their hive's size: their bytes and what keeping them costs.
std::int64_t key_bytes(std::string_view name);
std::int64_t value_bytes(std::string_view name, std::size_t data_size);

class KeyTree {
  public:
    enum class Order { Keep, Later };
    // Loading fewer keys is quicker on one thread: a new thread may wait milliseconds for a processor
    // on a busy computer, and the first client of a new root waits for its daemon's registry.
    static constexpr std::size_t threaded_load_keys = 4096;

    KeyTree() = default;
    // Its index names places in its own pool: a tree stays where it was made.
    KeyTree(const KeyTree&) = delete;
    KeyTree& operator=(const KeyTree&) = delete;
    // Drops every key, for loading again.
    void clear();

    // Adds a key below its parent (null for a hive's root); returns it. With Order::Later the
    // siblings are put in order only by sort_all(), so that loading many keys stays linear.
    KeyNode* add(KeyNode* parent, KeyId id, std::string name, std::int64_t written,
                 Order order = Order::Keep);
    void sort_all();
    std::size_t key_count() const { return m_by_id.size(); }
    // Removes a key and everything below it.
    void remove(KeyNode* node);
    KeyNode* find(KeyId id) const;
    // The root of a hive by its stored name, or null.
    KeyNode* hive(std::string_view name) const;
    // Walks down from a key; null when a name is missing.
    KeyNode* walk(KeyNode* from, const std::vector<std::string_view>& names) const;

    // What the key's whole hive holds, for its size limit.
    std::int64_t hive_bytes(const KeyNode& node) const;

    // Sets a value in memory: an existing one keeps its place and first name.
    void set_value(KeyNode& node, std::string_view name, const RegistryValue& value);
    // Returns false when there was no such value.
    bool erase_value(KeyNode& node, std::string_view name);
    // Appends a value read from the database, which has no two of one name.
    void add_loaded_value(KeyNode& node, std::string_view name, DWORD type, std::string_view data);

  private:
    void count(const KeyNode& node, std::int64_t bytes);
    // Uncounts the key and everything below it and gives back the places below it; returns its own.
    KeyPlace forget(KeyNode& node);

    KeyPool m_pool;                                                // Every key's place.
    KeyIndex m_by_id{m_pool};                                      // Every key, for handles.
    ChildList m_hives;                                             // The hives' roots.
    std::unordered_map<const KeyNode*, std::int64_t> m_hive_bytes; // By hive root; see hive_bytes().
};

} // namespace ntsys::daemon
