// A key as the registry holds it in memory, and the list of its subkeys.
#pragma once

#include "daemon/registry/key_name.h"
#include "daemon/registry/list_table.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ntsys::daemon {

using KeyId = std::int64_t;
// Where a key lies in its tree's KeyPool, from 1 on; 0 names none.
using KeyPlace = std::uint32_t;
class KeyPool;

// The places of one key's subkeys in the order of their folded names: a name is found by binary
// search and an index is reached at once, so that listing costs the same at any index. Names are
// folded as they are compared, not kept folded beside each key. Only keys with subkeys have one.
class ChildList {
  public:
    using Places = std::vector<KeyPlace>;

    // By name, compared without letter case; 0 when there is none.
    KeyPlace find(const KeyPool& pool, std::string_view name) const;
    KeyPlace at(std::size_t index) const { return m_places[index]; }
    std::size_t size() const { return m_places.size(); }
    bool empty() const { return m_places.empty(); }
    Places::const_iterator begin() const { return m_places.begin(); }
    Places::const_iterator end() const { return m_places.end(); }

    // The list must hold no key of the same name.
    void insert(const KeyPool& pool, KeyPlace place);
    // Adds without keeping the order, for loading many at once; sort() restores it and gives back
    // the room kept for more.
    void append(KeyPlace place);
    void sort(const KeyPool& pool);
    void erase(const KeyPool& pool, KeyPlace place);
    // Follows the keys to their places after the pool was compacted.
    void renumber(const std::vector<KeyPlace>& moved);

  private:
    Places::const_iterator lower_bound(const KeyPool& pool, std::string_view name) const;

    Places m_places; // Sorted by folded name, except while loading.
};

// Every key of the computer is one of these in memory, so it holds little beside its values. Its
// subkeys and values are lists that only the keys that have them keep, in the pool's tables.
struct KeyNode {
    static constexpr KeyPlace gone = 0xffffffff; // The parent of a removed key.

    KeyId id = 0;              // The key's row in the database; the pool is in id order.
    std::int64_t written = 0;  // Last write, nanoseconds since 1970.
    KeyName name;              // As it was created.
    KeyPlace parent = 0;       // 0 for a hive's root.
    ListNumber child_list = 0; // Its subkeys, in name order.
    ListNumber value_list = 0; // Its values, in the order they were first set.

    bool removed() const { return parent == gone; }
};

static_assert(sizeof(KeyNode) == 40);

} // namespace ntsys::daemon
