// Where a tree's keys live: in blocks of many, so that a key costs no allocation of its own and is
// named by a 32-bit place. Keys come in the order of their ids, which the database hands out rising
// and never again, so the places are in id order and a key is found by its id with a binary search:
// the tree needs no index of its own. A removed key keeps its place and id, empty, until compact().
#pragma once

#include "daemon/registry/key_node.h"
#include "daemon/registry/list_table.h"
#include "daemon/registry/value_list.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ntsys::daemon {

class KeyPool {
  public:
    KeyPool();
    KeyPool(KeyPool&&) noexcept;
    KeyPool& operator=(KeyPool&&) noexcept;
    ~KeyPool();

    // A place at the end for a key of that id; 0 when the id is not above every id held. The
    // registry's memory runs out long before four billion keys.
    KeyPlace make(KeyId id);
    KeyNode& at(KeyPlace place) const { return m_blocks[(place - 1) / block_keys][(place - 1) % block_keys]; }
    // The place of the standing key of that id, or 0.
    KeyPlace find(KeyId id) const;
    // Places handed out: 1 to size().
    KeyPlace size() const { return m_size; }
    std::size_t removed() const { return m_removed; }
    // Empties the key; it keeps its place and id until compact().
    void give_back(KeyPlace place);

    const ChildList& children(const KeyNode& node) const { return m_child_lists.at(node.child_list); }
    ChildList& children_to_change(KeyNode& node) { return m_child_lists.make(node.child_list); }
    // Gives the key's subkey list back once it is empty.
    void drop_children_if_empty(KeyNode& node);
    const ValueList& values(const KeyNode& node) const { return m_value_lists.at(node.value_list); }
    ValueList& values_to_change(KeyNode& node) { return m_value_lists.make(node.value_list); }
    void drop_values_if_empty(KeyNode& node);
    // Sorts one of `parts` shares of the subkey lists, for loading on several threads at once.
    void sort_children(std::size_t part, std::size_t parts);
    // Moves the standing keys down over the removed ones, in their order, and rewrites the places
    // they hold; gives each old place's new one (0 for a removed key), for places held elsewhere.
    std::vector<KeyPlace> compact();

  private:
    // A block large enough to be mapped on its own fills 40 pages with the allocator's 16 bytes in
    // front of it; 4,096 keys would take a 41st page for those bytes.
    static constexpr std::size_t block_keys = 4095;
    static_assert(block_keys * sizeof(KeyNode) + 16 <= 40 * 4096);

    std::vector<std::unique_ptr<KeyNode[]>> m_blocks; // All full but the last.
    KeyPlace m_size = 0;                              // Places handed out.
    std::size_t m_removed = 0;                        // Of them, removed keys'.
    ListTable<ChildList> m_child_lists;               // Of the keys that have subkeys.
    ListTable<ValueList> m_value_lists;               // Of the keys that have values.
};

} // namespace ntsys::daemon
