// The daemon's registry subsystem: the keys of every hive, kept in memory and in registry.db, shared
// by every connection and by the daemon's other subsystems. Safe to call from any thread: reads
// share a lock, writes take it alone and change memory only after their transaction committed.
#pragma once

#include "core/error.h"
#include "daemon/base/caller.h"
#include "daemon/registry/call_slots.h"
#include "daemon/registry/key_tree.h"
#include "daemon/registry/registry_session.h"
#include "daemon/registry/registry_store.h"
#include "daemon/registry/registry_value.h"
#include "daemon/registry/writer_first_mutex.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ntsys::daemon {

class DiskReserve;

enum class IfMissing { Fail, Create };

struct OpenedKey {
    KeyId id = 0;
    DWORD disposition = 0; // REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
};

// Whose a key is: the user of its hive, or nobody's for HKEY_LOCAL_MACHINE.
struct KeyOwner {
    std::optional<uid_t> user;
};

struct SubkeyEntry {
    std::string name;
    std::int64_t written = 0; // Nanoseconds since 1970.
};

class RegistryService {
  public:
    // Opens ROOT/registry.db; a given computer name replaces the stored one. With a disk reserve,
    // changes are refused while it says the disk has no room; without one they go to the disk as is.
    static ErrorOr<std::unique_ptr<RegistryService>> try_create(const std::string& root,
                                                                const std::string& given_computer_name,
                                                                DiskReserve* disk_reserve = nullptr);

    std::unique_ptr<RegistrySession> open_session(const Caller& caller);
    // Held while a caller who is not an administrator is served. However many connections ordinary
    // users open, only a few of their calls run at once, so they get a few of the computer's
    // processors from the daemon and an administrator's call is not kept waiting for one.
    CallSlots& ordinary_call_slots() { return m_ordinary_call_slots; }
    // The name of the computer this instance is, as stored in the registry.
    std::string computer_name() const;

    // Access for the daemon's other subsystems (the service database, event log settings). Paths
    // are below HKEY_LOCAL_MACHINE, with "\\" between names, e.g. "System\\CurrentControlSet\\Services".
    // No rights are checked here: the calling subsystem checks its own caller. Errors carry Win32 codes.
    ErrorOr<RegistryValue> query_value(std::string_view key_path, std::string_view value_name);
    // Creates the key and any missing parents, then sets every value, all in one transaction.
    ErrorOr<void> set_values(std::string_view key_path, const std::vector<NamedRegistryValue>& values);
    ErrorOr<void> delete_value(std::string_view key_path, std::string_view value_name);
    ErrorOr<void> delete_key_tree(std::string_view key_path);
    ErrorOr<std::vector<std::string>> subkey_names(std::string_view key_path);
    ErrorOr<std::vector<NamedRegistryValue>> values_of(std::string_view key_path);
    // Each subkey's name and values, under one lock and without copies (the service database's load).
    // visit must not call the registry: the lock is not taken twice.
    ErrorOr<void> each_subkey(std::string_view key_path,
                              const std::function<void(const std::string&, const ValueList&)>& visit);

    // Keys by id, for the sessions' handles. A key deleted meanwhile gives ERROR_KEY_DELETED.
    KeyId machine_root() const { return m_machine_root; }
    ErrorOr<KeyId> user_root(uid_t uid);
    ErrorOr<OpenedKey> open_key(KeyId base, std::string_view path, IfMissing if_missing,
                                SizeLimit size_limit = SizeLimit::Ignore);
    ErrorOr<void> check_key(KeyId key) const;
    ErrorOr<KeyOwner> owner_of(KeyId key) const;
    ErrorOr<RegistryValue> query_value_of(KeyId key, std::string_view name) const;
    ErrorOr<void> set_value_of(KeyId key, std::string_view name, const RegistryValue& value,
                               SizeLimit size_limit = SizeLimit::Ignore);
    ErrorOr<void> delete_value_of(KeyId key, std::string_view name);
    // Deletes a key without subkeys; ERROR_KEY_HAS_CHILDREN otherwise.
    ErrorOr<void> delete_leaf_key(KeyId base, std::string_view path);
    ErrorOr<SubkeyEntry> subkey_at(KeyId key, std::size_t index) const;
    ErrorOr<NamedRegistryValue> value_at(KeyId key, std::size_t index) const;
    ErrorOr<void> flush();

  private:
    RegistryService(RegistryStore store, DiskReserve* disk_reserve)
        : m_store(std::move(store)), m_disk_reserve(disk_reserve) {}
    static std::ptrdiff_t ordinary_calls_at_once();
    ErrorOr<KeyId> ensure_hive(const std::string& name);
    ErrorOr<KeyNode*> node_of(KeyId key) const;
    ErrorOr<KeyNode*> machine_key(std::string_view path) const;
    // Fails with ERROR_REGISTRY_QUOTA_LIMIT when growing the key's hive by so many bytes would take it
    // past UserHiveSizeLimit (REG_DWORD, bytes, under HKLM\System\CurrentControlSet\Control).
    ErrorOr<void> check_room(const KeyNode& node, std::int64_t growth) const;
    // Makes every missing key on the path inside the running transaction; returns the last one.
    ErrorOr<KeyNode*> create_path(KeyNode* base, const std::vector<std::string_view>& names, bool& created);
    ErrorOr<void> delete_subtree(KeyNode& node);
    ErrorOr<void> store_value(KeyNode& node, std::string_view name, const RegistryValue& value);
    ErrorOr<void> erase_value(KeyNode& node, std::string_view name);
    // Runs a change as one transaction under the write lock. When it fails after memory was
    // changed, memory is read again from the database, which the rollback left as it was.
    ErrorOr<void> in_transaction(const std::function<ErrorOr<void>()>& change);

    mutable WriterFirstMutex m_mutex; // Readers share it; a writer holds it alone and goes first.
    RegistryStore m_store;            // registry.db.
    DiskReserve* m_disk_reserve;      // Whether the disk has room for writes; may be null.
    KeyTree m_tree;                   // Every key and value, as committed.
    KeyId m_machine_root = 0;         // The root of HKEY_LOCAL_MACHINE.
    bool m_tree_changed = false;      // Memory was changed by the running transaction.
    std::string m_computer_name;      // Read from the registry at start.
    CallSlots m_ordinary_call_slots{ordinary_calls_at_once()}; // See ordinary_call_slots().
};

} // namespace ntsys::daemon
