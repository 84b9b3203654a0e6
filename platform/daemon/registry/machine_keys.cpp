// The registry as the daemon's other subsystems see it: paths below HKEY_LOCAL_MACHINE.
#include "daemon/registry/key_path.h"
#include "daemon/registry/registry_service.h"

#include <ntsys/registry.h>

namespace ntsys::daemon {

namespace {

// Runs over the whole list before set_values() opens its transaction, so one bad name or oversized
// value refuses the call before anything is written. Data of exactly NTSYS_MAX_VALUE_SIZE bytes
// still passes.
ErrorOr<void> check_values(const std::vector<NamedRegistryValue>& values) {
    for (const auto& value : values) {
        TRY(check_value_name(value.name));
        if (value.value.data.size() > NTSYS_MAX_VALUE_SIZE)
            return Error::from_win32(ERROR_INVALID_PARAMETER, "value too large");
    }
    return {};
}

} // namespace

// Takes no lock itself: the caller holds m_mutex, and must go on holding it while it uses the
// returned pointer, since a later change may remove or move the key.
ErrorOr<KeyNode*> RegistryService::machine_key(std::string_view path) const {
    auto names = TRY(split_key_path(path));
    KeyNode* node = m_tree.walk(m_tree.find(m_machine_root), names);
    if (!node)
        return Error::from_win32(ERROR_FILE_NOT_FOUND, "no such key");
    return node;
}

ErrorOr<RegistryValue> RegistryService::query_value(std::string_view key_path, std::string_view value_name) {
    std::shared_lock lock(m_mutex);
    auto value = m_tree.value(*TRY(machine_key(key_path)), value_name);
    if (!value)
        return Error::from_win32(ERROR_FILE_NOT_FOUND, "no such value");
    return value->value();
}

// Creates the missing keys and stores all the values in one transaction, so a failure at the third
// value also undoes the first two. An empty list still creates the key. No size limit is applied
// here.
ErrorOr<void> RegistryService::set_values(std::string_view key_path,
                                          const std::vector<NamedRegistryValue>& values) {
    auto names = TRY(split_key_path(key_path));
    TRY(check_values(values));
    return in_transaction([&]() -> ErrorOr<void> {
        bool created = false;
        KeyNode* node = TRY(create_path(m_tree.find(m_machine_root), names, created));
        for (const auto& value : values)
            TRY(store_value(*node, value.name, value.value));
        // Keys written whole, as the service manager writes a service's, are kept at their size.
        m_tree.shrink_values(*node);
        return {};
    });
}

ErrorOr<void> RegistryService::delete_value(std::string_view key_path, std::string_view value_name) {
    TRY(check_value_name(value_name));
    return in_transaction(
        [&]() -> ErrorOr<void> { return erase_value(*TRY(machine_key(key_path)), value_name); });
}

ErrorOr<void> RegistryService::delete_key_tree(std::string_view key_path) {
    return in_transaction([&]() -> ErrorOr<void> {
        KeyNode* node = TRY(machine_key(key_path));
        // A hive's root is the key without a parent.
        if (!node->parent)
            return Error::from_win32(ERROR_ACCESS_DENIED, "a hive's root stays");
        // The rows go first, because delete_subtree() finds them by walking the tree that remove()
        // then takes apart. The node must not be used after remove().
        TRY(delete_subtree(*node));
        m_tree_changed = true;
        m_tree.remove(node);
        return {};
    });
}

ErrorOr<std::vector<std::string>> RegistryService::subkey_names(std::string_view key_path) {
    std::shared_lock lock(m_mutex);
    std::vector<std::string> names;
    for (KeyPlace child : m_tree.children(*TRY(machine_key(key_path))))
        names.push_back(m_tree.at(child).name.text());
    return names;
}

ErrorOr<std::vector<NamedRegistryValue>> RegistryService::values_of(std::string_view key_path) {
    std::shared_lock lock(m_mutex);
    std::vector<NamedRegistryValue> values;
    for (ValueView value : m_tree.values(*TRY(machine_key(key_path))))
        values.push_back(value.named());
    return values;
}

// The visitor runs with m_mutex held for reading, so it must not call back into a method that
// writes, such as set_values(), which would wait for this lock forever. The value list belongs to
// the tree and may change once the lock is gone, so a visitor copies what it wants to keep.
ErrorOr<void>
RegistryService::each_subkey(std::string_view key_path,
                             const std::function<void(const std::string&, const ValueList&)>& visit) {
    std::shared_lock lock(m_mutex);
    for (KeyPlace place : m_tree.children(*TRY(machine_key(key_path)))) {
        const KeyNode& child = m_tree.at(place);
        visit(child.name.text(), m_tree.values(child));
    }
    return {};
}

} // namespace ntsys::daemon
