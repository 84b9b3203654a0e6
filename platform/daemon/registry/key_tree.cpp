#include "daemon/registry/key_tree.h"

#include "core/new_thread.h"
#include "daemon/registry/key_path.h"

#include <algorithm>
#include <thread>

namespace ntsys::daemon {

const ChildList::Nodes& ChildList::nodes() const {
    static const Nodes none;
    return m_nodes ? *m_nodes : none;
}

ChildList::Nodes& ChildList::nodes_to_change() {
    if (!m_nodes)
        m_nodes = std::make_unique<Nodes>();
    return *m_nodes;
}

ChildList::Nodes::const_iterator ChildList::lower_bound(std::string_view name) const {
    return std::lower_bound(begin(), end(), name, [](const KeyNode* node, std::string_view wanted) {
        return folded_less(node->name, wanted);
    });
}

KeyNode* ChildList::find(std::string_view name) const {
    auto it = lower_bound(name);
    return it != end() && names_equal((*it)->name, name) ? *it : nullptr;
}

void ChildList::insert(KeyNode* node) {
    std::size_t index = std::size_t(lower_bound(node->name) - begin());
    Nodes& nodes = nodes_to_change();
    nodes.insert(nodes.begin() + std::ptrdiff_t(index), node);
}

void ChildList::append(KeyNode* node) {
    nodes_to_change().push_back(node);
}

void ChildList::sort() {
    if (!m_nodes)
        return;
    // Names' first bytes, folded once beside each key, settle most comparisons without reaching
    // the keys themselves.
    std::vector<std::pair<std::uint64_t, KeyNode*>> keyed;
    keyed.reserve(m_nodes->size());
    for (KeyNode* node : *m_nodes)
        keyed.emplace_back(folded_prefix(node->name), node);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : folded_less(a.second->name, b.second->name);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        (*m_nodes)[i] = keyed[i].second;
    m_nodes->shrink_to_fit();
}

void ChildList::erase(const KeyNode& node) {
    auto it = lower_bound(node.name);
    if (it == end() || *it != &node)
        return;
    m_nodes->erase(it);
    if (m_nodes->empty())
        m_nodes.reset();
}

KeyPlace KeyPool::make() {
    if (!m_free.empty()) {
        KeyPlace place = m_free.back();
        m_free.pop_back();
        return place;
    }
    if (m_used_in_last == block_keys) {
        m_blocks.push_back(std::make_unique<KeyNode[]>(block_keys));
        m_used_in_last = 0;
    }
    ++m_used_in_last;
    return KeyPlace((m_blocks.size() - 1) * block_keys + m_used_in_last);
}

void KeyPool::give_back(KeyPlace place) {
    if (place == 0)
        return;
    at(place) = KeyNode{};
    m_free.push_back(place);
}

namespace {

// About what the daemon's memory and the database spend on a key or a value beyond its bytes.
constexpr std::int64_t key_overhead = 128;
constexpr std::int64_t value_overhead = 64;

} // namespace

std::int64_t key_bytes(std::string_view name) {
    return key_overhead + std::int64_t(name.size());
}

std::int64_t value_bytes(std::string_view name, std::size_t data_size) {
    return value_overhead + std::int64_t(name.size() + data_size);
}

const KeyNode& KeyNode::hive() const {
    const KeyNode* key = this;
    while (key->parent)
        key = key->parent;
    return *key;
}

std::size_t KeyNode::path_length() const {
    std::size_t length = 0;
    for (const KeyNode* key = this; key->parent; key = key->parent)
        length += key->name.size() + (key->parent->parent ? 1 : 0);
    return length;
}

const KeyNode* KeyNode::child(std::string_view name) const {
    return children.find(name);
}

KeyNode* KeyNode::child(std::string_view name) {
    return const_cast<KeyNode*>(static_cast<const KeyNode*>(this)->child(name));
}

KeyNode* KeyTree::add(KeyNode* parent, KeyId id, std::string name, std::int64_t written, Order order) {
    auto& siblings = parent ? parent->children : m_hives;
    // A key of that name is put in the place of the old one, and everything below the old goes.
    if (KeyNode* old = order == Order::Keep ? siblings.find(name) : nullptr)
        remove(old);
    KeyPlace place = m_pool.make();
    KeyNode* node = &m_pool.at(place);
    node->id = id;
    node->parent = parent;
    count(*node, key_bytes(name));
    node->name = KeyName(name);
    node->written = written;
    if (order == Order::Keep)
        siblings.insert(node);
    else
        siblings.append(node);
    m_by_id.insert(place);
    return node;
}

void KeyTree::clear() {
    m_hive_bytes.clear();
    m_hives = ChildList();
    m_by_id = KeyIndex(m_pool);
    m_pool = KeyPool();
}

void KeyTree::sort_all() {
    m_hives.sort();
    // Sorting is most of loading a large registry, and each key's subkeys are sorted apart from
    // every other's: a few threads share the keys. A share whose thread cannot start is sorted here.
    const std::size_t parts = key_count() < threaded_load_keys ? 1 : 4;
    auto sort_part = [this, parts](std::size_t part) {
        m_by_id.each_in_part(part, parts, [](KeyNode& node) { node.children.sort(); });
    };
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
    for (KeyNode* child : node.children)
        m_pool.give_back(forget(*child));
    count(node, -key_bytes(node.name));
    for (ValueView value : node.values)
        count(node, -value_bytes(value.name, value.data.size()));
    return m_by_id.erase(node.id);
}

void KeyTree::remove(KeyNode* node) {
    KeyPlace place = forget(*node);
    if (!node->parent)
        m_hive_bytes.erase(node);
    auto& siblings = node->parent ? node->parent->children : m_hives;
    siblings.erase(*node);
    m_pool.give_back(place);
}

KeyNode* KeyTree::find(KeyId id) const {
    return m_by_id.find(id);
}

KeyNode* KeyTree::hive(std::string_view name) const {
    return m_hives.find(name);
}

KeyNode* KeyTree::walk(KeyNode* from, const std::vector<std::string_view>& names) const {
    for (std::string_view name : names) {
        if (!from)
            return nullptr;
        from = from->child(name);
    }
    return from;
}

std::int64_t KeyTree::hive_bytes(const KeyNode& node) const {
    auto it = m_hive_bytes.find(&node.hive());
    return it == m_hive_bytes.end() ? 0 : it->second;
}

void KeyTree::count(const KeyNode& node, std::int64_t bytes) {
    m_hive_bytes[&node.hive()] += bytes;
}

void KeyTree::set_value(KeyNode& node, std::string_view name, const RegistryValue& value) {
    if (auto old = node.values.find(name))
        count(node, value_bytes(old->name, value.data.size()) - value_bytes(old->name, old->data.size()));
    else
        count(node, value_bytes(name, value.data.size()));
    node.values.set(name, value.type, value.data);
}

bool KeyTree::erase_value(KeyNode& node, std::string_view name) {
    auto old = node.values.find(name);
    if (!old)
        return false;
    count(node, -value_bytes(old->name, old->data.size()));
    return node.values.erase(name);
}

void KeyTree::add_loaded_value(KeyNode& node, std::string_view name, DWORD type, std::string_view data) {
    count(node, value_bytes(name, data.size()));
    node.values.append(name, type, data);
}

} // namespace ntsys::daemon
