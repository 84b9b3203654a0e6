// Where a tree's keys live: in blocks of many, so that a key costs no allocation of its own and is
// named by a 32-bit place. Keys come in the order of their ids, which the database hands out rising
// and never again, so the places are in id order and a key is found by its id with a binary search:
// the tree needs no index of its own. A removed key keeps its place and id, empty, until compact().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ntsys::daemon {

using KeyId = std::int64_t;
// Where a key lies in its tree's KeyPool, from 1 on; 0 names none.
using KeyPlace = std::uint32_t;
struct KeyNode;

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
    // Moves the standing keys down over the removed ones, in their order, and rewrites the places
    // they hold; gives each old place's new one (0 for a removed key), for places held elsewhere.
    std::vector<KeyPlace> compact();

  private:
    static constexpr std::size_t block_keys = 4096;

    std::vector<std::unique_ptr<KeyNode[]>> m_blocks; // All full but the last.
    KeyPlace m_size = 0;                              // Places handed out.
    std::size_t m_removed = 0;                        // Of them, removed keys'.
};

} // namespace ntsys::daemon
