#include "key_tree.h"

#include "key_path.h"

#include <algorithm>

namespace ntsys::daemon {

ChildList::Nodes::const_iterator ChildList::lower_bound(std::string_view name) const {
    return std::lower_bound(m_nodes.begin(), m_nodes.end(), name,
                            [](const std::unique_ptr<KeyNode>& node, std::string_view wanted) {
                                return folded_less(node->name, wanted);
                            });
}

KeyNode* ChildList::find(std::string_view name) const {
    auto it = lower_bound(name);
    return it != m_nodes.end() && names_equal((*it)->name, name) ? it->get() : nullptr;
}

KeyNode* ChildList::insert(std::unique_ptr<KeyNode> node) {
    KeyNode* raw = node.get();
    auto it = lower_bound(raw->name);
    if (it != m_nodes.end() && names_equal((*it)->name, raw->name))
        m_nodes[std::size_t(it - m_nodes.begin())] = std::move(node);
    else
        m_nodes.insert(it, std::move(node));
    return raw;
}

KeyNode* ChildList::append(std::unique_ptr<KeyNode> node) {
    m_nodes.push_back(std::move(node));
    return m_nodes.back().get();
}

void ChildList::sort() {
    std::sort(m_nodes.begin(), m_nodes.end(),
              [](const auto& a, const auto& b) { return folded_less(a->name, b->name); });
}

void ChildList::erase(const KeyNode& node) {
    auto it = lower_bound(node.name);
    if (it != m_nodes.end() && it->get() == &node)
        m_nodes.erase(it);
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

const KeyNode* KeyNode::child(std::string_view name) const {
    return children.find(name);
}

KeyNode* KeyNode::child(std::string_view name) {
    return const_cast<KeyNode*>(static_cast<const KeyNode*>(this)->child(name));
}

KeyNode* KeyTree::add(KeyNode* parent, KeyId id, std::string name, std::int64_t written, Order order) {
    auto node = std::make_unique<KeyNode>();
    node->id = id;
    node->parent = parent;
    node->hive = parent ? parent->hive : node.get();
    node->hive->hive_bytes += key_bytes(name);
    node->path_length =
        parent ? parent->path_length + (parent->parent ? 1 : 0) + std::uint32_t(name.size()) : 0;
    node->name = std::move(name);
    node->written = written;
    auto& siblings = parent ? parent->children : m_hives;
    KeyNode* raw = order == Order::Keep ? siblings.insert(std::move(node)) : siblings.append(std::move(node));
    m_by_id[id] = raw;
    return raw;
}

void KeyTree::sort_all() {
    m_hives.sort();
    for (auto& [id, node] : m_by_id)
        node->children.sort();
}

void KeyTree::forget(KeyNode& node) {
    for (const auto& child : node.children)
        forget(*child);
    node.hive->hive_bytes -= key_bytes(node.name);
    for (ValueView value : node.values)
        node.hive->hive_bytes -= value_bytes(value.name, value.data.size());
    m_by_id.erase(node.id);
}

void KeyTree::remove(KeyNode* node) {
    forget(*node);
    auto& siblings = node->parent ? node->parent->children : m_hives;
    siblings.erase(*node);
}

KeyNode* KeyTree::find(KeyId id) const {
    auto it = m_by_id.find(id);
    return it == m_by_id.end() ? nullptr : it->second;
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

void KeyTree::set_value(KeyNode& node, std::string_view name, const RegistryValue& value) {
    if (auto old = node.values.find(name))
        node.hive->hive_bytes +=
            value_bytes(old->name, value.data.size()) - value_bytes(old->name, old->data.size());
    else
        node.hive->hive_bytes += value_bytes(name, value.data.size());
    node.values.set(name, value.type, value.data);
}

bool KeyTree::erase_value(KeyNode& node, std::string_view name) {
    auto old = node.values.find(name);
    if (!old)
        return false;
    node.hive->hive_bytes -= value_bytes(old->name, old->data.size());
    return node.values.erase(name);
}

void KeyTree::add_loaded_value(KeyNode& node, std::string_view name, DWORD type, std::string_view data) {
    node.hive->hive_bytes += value_bytes(name, data.size());
    node.values.append(name, type, data);
}

} // namespace ntsys::daemon
