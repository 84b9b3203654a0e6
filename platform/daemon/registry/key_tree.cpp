#include "key_tree.h"

#include "key_path.h"

#include <algorithm>

namespace ntsys::daemon {

const KeyNode* KeyNode::child(std::string_view name) const {
    auto it = children.find(fold_name(name));
    return it == children.end() ? nullptr : it->second.get();
}

KeyNode* KeyNode::child(std::string_view name) {
    return const_cast<KeyNode*>(static_cast<const KeyNode*>(this)->child(name));
}

const NamedRegistryValue* KeyNode::value(std::string_view name) const {
    for (const auto& value : values) {
        if (names_equal(value.name, name))
            return &value;
    }
    return nullptr;
}

KeyNode* KeyTree::add(KeyNode* parent, KeyId id, std::string name, std::int64_t written) {
    auto node = std::make_unique<KeyNode>();
    node->id = id;
    node->parent = parent;
    node->hive = parent ? parent->hive : node.get();
    node->path_length = parent ? parent->path_length + (parent->parent ? 1 : 0) + name.size() : 0;
    node->name = std::move(name);
    node->written = written;
    KeyNode* raw = node.get();
    auto& siblings = parent ? parent->children : m_hives;
    siblings[fold_name(raw->name)] = std::move(node);
    m_by_id[id] = raw;
    return raw;
}

void KeyTree::forget(KeyNode& node) {
    for (auto& [folded, child] : node.children)
        forget(*child);
    m_by_id.erase(node.id);
}

void KeyTree::remove(KeyNode* node) {
    forget(*node);
    auto& siblings = node->parent ? node->parent->children : m_hives;
    siblings.erase(fold_name(node->name));
}

KeyNode* KeyTree::find(KeyId id) const {
    auto it = m_by_id.find(id);
    return it == m_by_id.end() ? nullptr : it->second;
}

KeyNode* KeyTree::hive(std::string_view name) const {
    auto it = m_hives.find(fold_name(name));
    return it == m_hives.end() ? nullptr : it->second.get();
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
    for (auto& existing : node.values) {
        if (names_equal(existing.name, name)) {
            existing.value = value;
            return;
        }
    }
    node.values.push_back({std::string(name), value});
}

bool KeyTree::erase_value(KeyNode& node, std::string_view name) {
    auto it = std::find_if(node.values.begin(), node.values.end(),
                           [&](const NamedRegistryValue& value) { return names_equal(value.name, name); });
    if (it == node.values.end())
        return false;
    node.values.erase(it);
    return true;
}

} // namespace ntsys::daemon
