// The registry held in memory, in step with registry.db: every read is served from here, and every
// write changes it only after its transaction has committed. The caller does the locking.
#pragma once

#include "registry_value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ntsys::daemon {

using KeyId = std::int64_t;

struct KeyNode {
    KeyId id = 0;                // The key's row in the database.
    KeyNode* parent = nullptr;   // Null for a hive's root.
    KeyNode* hive = nullptr;     // The root of the hive it belongs to; itself for a root.
    std::string name;            // As it was created.
    std::size_t path_length = 0; // Length of the path from the hive's root, for the path limit.
    std::int64_t written = 0;    // Last write, nanoseconds since 1970.
    std::map<std::string, std::unique_ptr<KeyNode>> children; // By folded name, so in name order.
    std::vector<NamedRegistryValue> values;                   // In the order they were first set.

    const KeyNode* child(std::string_view name) const;
    KeyNode* child(std::string_view name);
    const NamedRegistryValue* value(std::string_view name) const;
};

class KeyTree {
  public:
    // Adds a key below its parent (null for a hive's root); returns it.
    KeyNode* add(KeyNode* parent, KeyId id, std::string name, std::int64_t written);
    // Removes a key and everything below it.
    void remove(KeyNode* node);
    KeyNode* find(KeyId id) const;
    // The root of a hive by its stored name, or null.
    KeyNode* hive(std::string_view name) const;
    // Walks down from a key; null when a name is missing.
    KeyNode* walk(KeyNode* from, const std::vector<std::string_view>& names) const;

    // Sets a value in memory: an existing one keeps its place and first name.
    static void set_value(KeyNode& node, std::string_view name, const RegistryValue& value);
    // Returns false when there was no such value.
    static bool erase_value(KeyNode& node, std::string_view name);

  private:
    void forget(KeyNode& node);

    std::unordered_map<KeyId, KeyNode*> m_by_id;             // Every key, for handles.
    std::map<std::string, std::unique_ptr<KeyNode>> m_hives; // The hives' roots, by folded name.
};

} // namespace ntsys::daemon
