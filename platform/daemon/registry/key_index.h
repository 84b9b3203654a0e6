// Every key of the registry by its id, for the clients' handles. The ids live in the keys
// themselves, so the index is one table of pointers (open addressing, linear probing) and costs a
// few bytes a key instead of a node of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ntsys::daemon {

using KeyId = std::int64_t;
struct KeyNode;

class KeyIndex {
  public:
    KeyNode* find(KeyId id) const;
    // Adds a key, or puts it in the place of one with its id.
    void insert(KeyNode* node);
    void erase(KeyId id);
    void each(const std::function<void(KeyNode&)>& visit) const;
    // Visits one of `parts` shares of the keys; the shares together are every key once.
    void each_in_part(std::size_t part, std::size_t parts, const std::function<void(KeyNode&)>& visit) const;

  private:
    std::size_t home(KeyId id) const;
    // The slot holding the id, or the empty slot where it would go.
    std::size_t slot_of(KeyId id) const;
    void grow();

    std::vector<KeyNode*> m_slots; // A power of two of them, or none; null for an empty slot.
    std::size_t m_count = 0;       // Keys held.
};

} // namespace ntsys::daemon
