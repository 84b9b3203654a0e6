#include "daemon/registry/key_index.h"

#include "daemon/registry/key_tree.h"

#include <bit>

namespace ntsys::daemon {

std::size_t KeyIndex::home(KeyId id) const {
    // Ids are handed out one after another: multiplying spreads runs of them over the table, whose
    // slot is then named by the product's top bits.
    int shift = std::countl_zero(std::uint64_t(m_slots.size())) + 1;
    return std::size_t((std::uint64_t(id) * 0x9e3779b97f4a7c15ull) >> shift);
}

KeyId KeyIndex::id_at(std::size_t slot) const {
    return m_pool->at(m_slots[slot]).id;
}

std::size_t KeyIndex::slot_of(KeyId id) const {
    std::size_t mask = m_slots.size() - 1;
    std::size_t slot = home(id);
    while (m_slots[slot] && id_at(slot) != id)
        slot = (slot + 1) & mask;
    return slot;
}

KeyNode* KeyIndex::find(KeyId id) const {
    if (m_slots.empty())
        return nullptr;
    KeyPlace place = m_slots[slot_of(id)];
    return place ? &m_pool->at(place) : nullptr;
}

void KeyIndex::grow() {
    std::vector<KeyPlace> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 16 : old.size() * 2, 0);
    for (KeyPlace place : old) {
        if (place)
            m_slots[slot_of(m_pool->at(place).id)] = place;
    }
}

void KeyIndex::insert(KeyPlace place) {
    // At most three quarters full, so that a probe stays short.
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        grow();
    std::size_t slot = slot_of(m_pool->at(place).id);
    if (!m_slots[slot])
        ++m_count;
    m_slots[slot] = place;
}

KeyPlace KeyIndex::erase(KeyId id) {
    if (m_slots.empty())
        return 0;
    std::size_t mask = m_slots.size() - 1;
    std::size_t hole = slot_of(id);
    KeyPlace erased = m_slots[hole];
    if (!erased)
        return 0;
    --m_count;
    // Moves back each later key of the run that may stand in the hole, so that no probe for it
    // stops at an empty slot before reaching it.
    for (std::size_t next = (hole + 1) & mask; m_slots[next]; next = (next + 1) & mask) {
        std::size_t wanted = home(id_at(next));
        bool between = hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
        if (!between) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = 0;
    return erased;
}

void KeyIndex::each(const std::function<void(KeyNode&)>& visit) const {
    each_in_part(0, 1, visit);
}

void KeyIndex::each_in_part(std::size_t part, std::size_t parts,
                            const std::function<void(KeyNode&)>& visit) const {
    std::size_t end = m_slots.size() * (part + 1) / parts;
    for (std::size_t slot = m_slots.size() * part / parts; slot < end; ++slot) {
        if (m_slots[slot])
            visit(m_pool->at(m_slots[slot]));
    }
}

} // namespace ntsys::daemon
