// Every key of the registry by its id, for the clients' handles. The ids live in the keys
// themselves, so the index is one table of the keys' 32-bit places in their pool (open addressing,
// linear probing) and costs a few bytes a key instead of a node of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ntsys::daemon {

using KeyId = std::int64_t;
// Where a key lies in its tree's KeyPool, from 1 on; 0 names none.
using KeyPlace = std::uint32_t;
struct KeyNode;
class KeyPool;

class KeyIndex {
  public:
    // The keys' places are in that pool, which outlives the index.
    explicit KeyIndex(const KeyPool& pool) : m_pool(&pool) {}

    KeyNode* find(KeyId id) const;
    // Adds the key at that place, or puts it in the place of one with its id.
    void insert(KeyPlace place);
    // The place of the key it took out, or 0 when there was none.
    KeyPlace erase(KeyId id);
    std::size_t size() const { return m_count; }
    void each(const std::function<void(KeyNode&)>& visit) const;
    // Visits one of `parts` shares of the keys; the shares together are every key once.
    void each_in_part(std::size_t part, std::size_t parts, const std::function<void(KeyNode&)>& visit) const;

  private:
    std::size_t home(KeyId id) const;
    // The slot holding the id, or the empty slot where it would go.
    std::size_t slot_of(KeyId id) const;
    void grow();
    KeyId id_at(std::size_t slot) const;

    const KeyPool* m_pool;         // Where the places lie.
    std::vector<KeyPlace> m_slots; // A power of two of them, or none; 0 for an empty slot.
    std::size_t m_count = 0;       // Keys held.
};

} // namespace ntsys::daemon
