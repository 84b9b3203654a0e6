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

std::size_t KeyIndex::slot_of(KeyId id) const {
    std::size_t mask = m_slots.size() - 1;
    std::size_t slot = home(id);
    while (m_slots[slot] && m_slots[slot]->id != id)
        slot = (slot + 1) & mask;
    return slot;
}

KeyNode* KeyIndex::find(KeyId id) const {
    return m_slots.empty() ? nullptr : m_slots[slot_of(id)];
}

void KeyIndex::grow() {
    std::vector<KeyNode*> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 16 : old.size() * 2, nullptr);
    for (KeyNode* node : old) {
        if (node)
            m_slots[slot_of(node->id)] = node;
    }
}

void KeyIndex::insert(KeyNode* node) {
    // At most three quarters full, so that a probe stays short.
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        grow();
    std::size_t slot = slot_of(node->id);
    if (!m_slots[slot])
        ++m_count;
    m_slots[slot] = node;
}

void KeyIndex::erase(KeyId id) {
    if (m_slots.empty())
        return;
    std::size_t mask = m_slots.size() - 1;
    std::size_t hole = slot_of(id);
    if (!m_slots[hole])
        return;
    --m_count;
    // Moves back each later key of the run that may stand in the hole, so that no probe for it
    // stops at an empty slot before reaching it.
    for (std::size_t next = (hole + 1) & mask; m_slots[next]; next = (next + 1) & mask) {
        std::size_t wanted = home(m_slots[next]->id);
        bool between = hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
        if (!between) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = nullptr;
}

void KeyIndex::each(const std::function<void(KeyNode&)>& visit) const {
    each_in_part(0, 1, visit);
}

void KeyIndex::each_in_part(std::size_t part, std::size_t parts,
                            const std::function<void(KeyNode&)>& visit) const {
    std::size_t end = m_slots.size() * (part + 1) / parts;
    for (std::size_t slot = m_slots.size() * part / parts; slot < end; ++slot) {
        if (m_slots[slot])
            visit(*m_slots[slot]);
    }
}

} // namespace ntsys::daemon
