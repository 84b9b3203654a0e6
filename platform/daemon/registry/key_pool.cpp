#include "daemon/registry/key_pool.h"

#include "daemon/registry/key_tree.h"

#include <algorithm>

namespace ntsys::daemon {

KeyPool::KeyPool() = default;
KeyPool::KeyPool(KeyPool&&) noexcept = default;
KeyPool& KeyPool::operator=(KeyPool&&) noexcept = default;
KeyPool::~KeyPool() = default;

KeyPlace KeyPool::make(KeyId id) {
    if (m_size > 0 && at(m_size).id >= id)
        return 0;
    if (m_size % block_keys == 0)
        m_blocks.push_back(std::make_unique<KeyNode[]>(block_keys));
    ++m_size;
    at(m_size).id = id;
    return m_size;
}

KeyPlace KeyPool::find(KeyId id) const {
    if (m_size == 0 || id < at(1).id || id > at(m_size).id)
        return 0;
    // Ids rise by at least one a place, so a key lies no further on than its id is from the first
    // one's: where none were deleted, exactly there.
    auto high = KeyPlace(std::min<KeyId>(m_size, id - at(1).id + 1));
    KeyPlace low = at(high).id == id ? high : 1;
    // Where ids were skipped evenly, a place guessed from the ids at both ends lies at or next to
    // the key; a few guesses, then halves, so that uneven gaps cost little more than halving alone.
    // Throughout, the key lies between low and high.
    for (int guesses = 0; guesses < 3 && low < high && at(low).id < id; ++guesses) {
        double share = double(id - at(low).id) / double(at(high).id - at(low).id);
        auto guess = std::clamp(KeyPlace(low + share * (high - low)), low, high);
        if (at(guess).id == id)
            low = high = guess;
        else if (at(guess).id < id)
            low = guess + 1;
        else
            high = guess;
    }
    while (low < high) {
        KeyPlace middle = low + (high - low) / 2;
        if (at(middle).id < id)
            low = middle + 1;
        else
            high = middle;
    }
    return at(low).id == id && !at(low).removed() ? low : 0;
}

void KeyPool::give_back(KeyPlace place) {
    if (place == 0 || at(place).removed())
        return;
    KeyNode& node = at(place);
    m_child_lists.release(node.child_list);
    m_value_lists.release(node.value_list);
    KeyId id = node.id;
    node = KeyNode{};
    node.id = id;
    node.parent = KeyNode::gone;
    ++m_removed;
}

std::vector<KeyPlace> KeyPool::compact() {
    std::vector<KeyPlace> moved(std::size_t(m_size) + 1, 0);
    KeyPlace kept = 0;
    for (KeyPlace from = 1; from <= m_size; ++from) {
        if (at(from).removed())
            continue;
        moved[from] = ++kept;
        if (kept != from)
            at(kept) = std::move(at(from));
    }
    for (KeyPlace left = kept + 1; left <= m_size; ++left)
        at(left) = KeyNode{};
    m_size = kept;
    m_removed = 0;
    m_blocks.resize((std::size_t(kept) + block_keys - 1) / block_keys);
    for (KeyPlace place = 1; place <= kept; ++place)
        at(place).parent = moved[at(place).parent];
    for (std::size_t list = 0; list < m_child_lists.size(); ++list)
        m_child_lists[list].renumber(moved);
    return moved;
}

void KeyPool::drop_children_if_empty(KeyNode& node) {
    if (children(node).empty())
        m_child_lists.release(node.child_list);
}

void KeyPool::drop_values_if_empty(KeyNode& node) {
    if (values(node).empty())
        m_value_lists.release(node.value_list);
}

void KeyPool::sort_children(std::size_t part, std::size_t parts) {
    std::size_t end = m_child_lists.size() * (part + 1) / parts;
    for (std::size_t list = m_child_lists.size() * part / parts; list < end; ++list)
        m_child_lists[list].sort(*this);
}

} // namespace ntsys::daemon
