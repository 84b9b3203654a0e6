#include "daemon/registry/key_tree.h"

#include "core/new_thread.h"
#include "daemon/registry/key_path.h"

#include <algorithm>
#include <thread>

namespace ntsys::daemon {

ChildList::Places::const_iterator ChildList::lower_bound(const KeyPool& pool, std::string_view name) const {
    return std::lower_bound(begin(), end(), name, [&](KeyPlace place, std::string_view wanted) {
        return folded_less(pool.at(place).name, wanted);
    });
}

KeyPlace ChildList::find(const KeyPool& pool, std::string_view name) const {
    auto it = lower_bound(pool, name);
    return it != end() && names_equal(pool.at(*it).name, name) ? *it : 0;
}

void ChildList::insert(const KeyPool& pool, KeyPlace place) {
    std::size_t index = std::size_t(lower_bound(pool, pool.at(place).name) - begin());
    m_places.insert(m_places.begin() + std::ptrdiff_t(index), place);
}

void ChildList::append(KeyPlace place) {
    m_places.push_back(place);
}

void ChildList::sort(const KeyPool& pool) {
    // Names' first bytes, folded once beside each key, settle most comparisons without reaching
    // the keys themselves.
    std::vector<std::pair<std::uint64_t, KeyPlace>> keyed;
    keyed.reserve(m_places.size());
    for (KeyPlace place : m_places)
        keyed.emplace_back(folded_prefix(pool.at(place).name), place);
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first
                                  : folded_less(pool.at(a.second).name, pool.at(b.second).name);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        m_places[i] = keyed[i].second;
    m_places.shrink_to_fit();
}

void ChildList::erase(const KeyPool& pool, KeyPlace place) {
    auto it = lower_bound(pool, pool.at(place).name);
    if (it == end() || *it != place)
        return;
    m_places.erase(it);
}

void ChildList::renumber(const std::vector<KeyPlace>& moved) {
    for (KeyPlace& place : m_places)
        place = moved[place];
}

namespace {

// About what the daemon's memory and the database spend on a key or a value beyond its bytes.
constexpr std::int64_t key_overhead = 128;
constexpr std::int64_t value_overhead = 64;

// Below this many, removed keys' places are not worth a pass over the tree.
constexpr std::size_t removed_worth_compacting = 4096;

} // namespace

std::int64_t key_bytes(std::string_view name) {
    return key_overhead + std::int64_t(name.size());
}

std::int64_t value_bytes(std::string_view name, std::size_t data_size) {
    return value_overhead + std::int64_t(name.size() + data_size);
}

KeyNode* KeyTree::parent(const KeyNode& node) const {
    return node.parent ? &m_pool.at(node.parent) : nullptr;
}

KeyNode* KeyTree::child(const KeyNode& node, std::string_view name) const {
    KeyPlace place = children(node).find(m_pool, name);
    return place ? &m_pool.at(place) : nullptr;
}

const KeyNode& KeyTree::hive_of(const KeyNode& node) const {
    const KeyNode* key = &node;
    while (key->parent)
        key = &m_pool.at(key->parent);
    return *key;
}

std::size_t KeyTree::path_length(const KeyNode& node) const {
    std::size_t length = 0;
    for (const KeyNode* key = &node; key->parent; key = parent(*key))
        length += key->name.size() + (parent(*key)->parent ? 1 : 0);
    return length;
}

KeyNode* KeyTree::add(KeyNode* parent, KeyId id, std::string_view name, std::int64_t written, Order order) {
    // A key of that name is put in the place of the old one, and everything below the old goes.
    if (KeyPlace old = order == Order::Keep ? (parent ? children(*parent) : m_hives).find(m_pool, name) : 0)
        remove(&m_pool.at(old));
    auto& siblings = parent ? m_pool.children_to_change(*parent) : m_hives;
    KeyPlace parent_place = parent ? m_pool.find(parent->id) : 0;
    KeyPlace place = m_pool.make(id);
    if (!place)
        return nullptr;
    KeyNode* node = &m_pool.at(place);
    node->parent = parent_place;
    count(*node, key_bytes(name));
    node->name = KeyName(name);
    node->written = written;
    if (order == Order::Keep)
        siblings.insert(m_pool, place);
    else
        siblings.append(place);
    return node;
}

void KeyTree::clear() {
    m_hive_bytes.clear();
    m_hives = ChildList();
    m_pool = KeyPool();
}

void KeyTree::sort_all() {
    m_hives.sort(m_pool);
    // Sorting is most of loading a large registry, and each key's subkeys are sorted apart from
    // every other's: a few threads share the lists. A share whose thread cannot start is sorted here.
    const std::size_t parts = key_count() < threaded_sort_keys ? 1 : 4;
    auto sort_part = [this, parts](std::size_t part) { m_pool.sort_children(part, parts); };
    std::vector<std::thread> helpers;
    for (std::size_t part = 1; part < parts; ++part) {
        auto helper = new_thread("a registry sorting thread", sort_part, part);
        if (helper.is_error())
            sort_part(part);
        else
            helpers.push_back(std::move(helper.value()));
    }
    sort_part(0);
    for (std::thread& helper : helpers)
        helper.join();
}

KeyPlace KeyTree::forget(KeyNode& node) {
    // A child is uncounted while this key still stands, since its hive is found through it.
    for (KeyPlace child : children(node))
        m_pool.give_back(forget(m_pool.at(child)));
    count(node, -key_bytes(node.name));
    for (ValueView value : values(node))
        count(node, -value_bytes(value.name, value.data.size()));
    return m_pool.find(node.id);
}

void KeyTree::remove(KeyNode* node) {
    KeyPlace place = forget(*node);
    if (!node->parent)
        m_hive_bytes.erase(node->id);
    if (node->parent) {
        KeyNode& parent = m_pool.at(node->parent);
        m_pool.children_to_change(parent).erase(m_pool, place);
        m_pool.drop_children_if_empty(parent);
    } else {
        m_hives.erase(m_pool, place);
    }
    m_pool.give_back(place);
}

bool KeyTree::worth_compacting() const {
    return m_pool.removed() >= removed_worth_compacting && m_pool.removed() * 2 >= m_pool.size();
}

void KeyTree::compact() {
    m_hives.renumber(m_pool.compact());
}

KeyNode* KeyTree::find(KeyId id) const {
    KeyPlace place = m_pool.find(id);
    return place ? &m_pool.at(place) : nullptr;
}

KeyNode* KeyTree::hive(std::string_view name) const {
    KeyPlace place = m_hives.find(m_pool, name);
    return place ? &m_pool.at(place) : nullptr;
}

KeyNode* KeyTree::walk(KeyNode* from, const std::vector<std::string_view>& names) const {
    for (std::string_view name : names) {
        if (!from)
            return nullptr;
        from = child(*from, name);
    }
    return from;
}

std::int64_t KeyTree::hive_bytes(const KeyNode& node) const {
    auto it = m_hive_bytes.find(hive_of(node).id);
    return it == m_hive_bytes.end() ? 0 : it->second;
}

void KeyTree::count(const KeyNode& node, std::int64_t bytes) {
    m_hive_bytes[hive_of(node).id] += bytes;
}

void KeyTree::set_value(KeyNode& node, std::string_view name, const RegistryValue& value) {
    if (auto old = this->value(node, name))
        count(node, value_bytes(old->name, value.data.size()) - value_bytes(old->name, old->data.size()));
    else
        count(node, value_bytes(name, value.data.size()));
    m_pool.values_to_change(node).set(name, value.type, value.data);
}

bool KeyTree::erase_value(KeyNode& node, std::string_view name) {
    auto old = value(node, name);
    if (!old)
        return false;
    count(node, -value_bytes(old->name, old->data.size()));
    bool erased = m_pool.values_to_change(node).erase(name);
    m_pool.drop_values_if_empty(node);
    return erased;
}

void KeyTree::add_loaded_value(KeyNode& node, std::string_view name, DWORD type, std::string_view data) {
    count(node, value_bytes(name, data.size()));
    m_pool.values_to_change(node).append(name, type, data);
}

void KeyTree::shrink_values(KeyNode& node) {
    if (node.value_list)
        m_pool.values_to_change(node).shrink_to_fit();
}

} // namespace ntsys::daemon
