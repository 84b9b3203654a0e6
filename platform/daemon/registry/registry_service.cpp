/*
 * Serves registry keys by id, keeping the tree in memory and the database in step. Reads take
 * m_mutex shared and answer from m_tree alone. Changes run as a callback inside in_transaction(),
 * which holds the mutex exclusively: the callback writes to m_store first, sets m_tree_changed,
 * then alters m_tree, and a failure after that flag is set makes the tree be read again from the
 * database. Helpers such as node_of(), create_path(), check_room() and store_value() take no lock
 * and count on their caller's. Key ids, not node pointers, are what callers keep between calls.
 */
#include "daemon/registry/registry_service.h"

#include "core/instance.h"
#include "core/log.h"
#include "daemon/base/disk_reserve.h"
#include "daemon/registry/key_path.h"
#include "daemon/registry/standard_keys.h"

#include <ntsys/registry.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include <time.h>

namespace ntsys::daemon {

namespace {

constexpr const char* machine_hive = "Machine";
// user_root() appends the uid in decimal, as in "User:1000", and owner_of() parses it back. The
// names are stored in the database, so a different prefix would no longer find the hives already
// there.
constexpr std::string_view user_hive_prefix = "User:";
constexpr const char* control_key = "System\\CurrentControlSet\\Control";
// Enough for any program's settings, small enough that every user of the computer together cannot
// fill the daemon's memory.
constexpr std::int64_t default_hive_size_limit = 16 * 1024 * 1024;

// What creating the missing keys of a path adds to its hive.
std::int64_t missing_keys_bytes(const KeyTree& tree, const KeyNode* from,
                                const std::vector<std::string_view>& names) {
    std::int64_t bytes = 0;
    for (std::string_view name : names) {
        // Once a name is missing, from stays null and every later name counts too: for A\B\C with
        // only A present, this adds the bytes of B and C.
        from = from ? tree.child(*from, name) : nullptr;
        if (!from)
            bytes += key_bytes(name);
    }
    return bytes;
}

std::int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are widened before multiplying, so the product is computed in 64 bits whatever
    // the width of time_t.
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Error win32(DWORD code, const char* context) {
    return Error::from_win32(code, context);
}

} // namespace

// The order matters: ensure_hive() looks in the tree, so the tree is loaded first, and paths below
// the machine hive start at m_machine_root, so that is set before the standard keys are made. Any
// failing step drops the half-made service. A null disk_reserve means writes are never refused for
// lack of room.
ErrorOr<std::unique_ptr<RegistryService>> RegistryService::try_create(const std::string& root,
                                                                      const std::string& given_computer_name,
                                                                      DiskReserve* disk_reserve) {
    auto store = TRY(RegistryStore::open(root + "/registry.db"));
    std::unique_ptr<RegistryService> service(new RegistryService(std::move(store), disk_reserve));
    TRY(service->m_store.load(service->m_tree));
    service->m_machine_root = TRY(service->ensure_hive(machine_hive));
    service->m_computer_name = TRY(ensure_standard_keys(*service, given_computer_name));
    TRY(service->m_store.durable());
    return service;
}

std::ptrdiff_t RegistryService::ordinary_calls_at_once() {
    // A quarter of the processors but at least two: 32 give 8, 4 give 2, and so does a count of 0,
    // which means the number is unknown.
    return std::max(2u, std::thread::hardware_concurrency() / 4);
}

std::string RegistryService::computer_name() const {
    return m_computer_name;
}

std::unique_ptr<RegistrySession> RegistryService::open_session(const Caller& caller) {
    return std::unique_ptr<RegistrySession>(new RegistrySession(*this, caller));
}

// The change runs with m_mutex held exclusively, so it must neither lock it again nor start
// another transaction. It must set m_tree_changed before it alters the tree, as the recovery below
// depends on that flag.
ErrorOr<void> RegistryService::in_transaction(const std::function<ErrorOr<void>()>& change) {
    // A full disk refuses every change until there is room again, so reads go on being served; what
    // changes nothing, as the start's making sure of its standard keys, still goes through.
    bool room = !m_disk_reserve || m_disk_reserve->writable();
    std::unique_lock lock(m_mutex);
    m_tree_changed = false;
    StoreTransaction transaction(m_store);
    TRY(transaction.begin());
    auto result = change();
    // Whether anything changes is known only after the change has run, so a full disk is reported
    // here rather than before it.
    if (!result.is_error() && !room && m_tree_changed)
        result = win32(ERROR_DISK_FULL, "registry write");
    if (!result.is_error())
        result = transaction.commit();
    // Removed keys' places are given back once nothing of the change points into the tree.
    if (!result.is_error() && m_tree.worth_compacting())
        m_tree.compact();
    // With the flag unset the tree still matches the database and needs no reload. Otherwise the
    // rollback comes first, so that load() does not read back the rows being given up. Node
    // pointers from before are invalid afterwards.
    if (result.is_error() && m_tree_changed) {
        transaction.rollback();
        m_tree.clear();
        if (auto reloaded = m_store.load(m_tree); reloaded.is_error())
            log::error("registry: reading back after a failed write: " + reloaded.error().to_string());
    }
    return result;
}

ErrorOr<KeyId> RegistryService::ensure_hive(const std::string& name) {
    {
        // This lock must end before in_transaction() takes the same mutex exclusively, or the
        // thread would wait for itself.
        std::shared_lock lock(m_mutex);
        if (KeyNode* hive = m_tree.hive(name))
            return hive->id;
    }
    KeyId id = 0;
    TRY(in_transaction([&]() -> ErrorOr<void> {
        // Looked up again because another thread may have made the hive between the two locks; a
        // second insert would break the table's UNIQUE(parent, folded).
        if (KeyNode* hive = m_tree.hive(name)) {
            id = hive->id;
            return {};
        }
        std::int64_t written = now_ns();
        id = TRY(m_store.insert_key(0, name, written));
        // Set before add(), since the row is already inserted and has to be rolled back if add()
        // refuses the id.
        m_tree_changed = true;
        if (!m_tree.add(nullptr, id, name, written))
            return win32(ERROR_REGISTRY_CORRUPT, "a new key's id is below an older one's");
        return {};
    }));
    return id;
}

ErrorOr<KeyId> RegistryService::user_root(uid_t uid) {
    return ensure_hive(std::string(user_hive_prefix) + std::to_string(uid));
}

// The pointer is good only while the caller holds m_mutex; a later call must look the id up again.
ErrorOr<KeyNode*> RegistryService::node_of(KeyId key) const {
    KeyNode* node = m_tree.find(key);
    if (!node)
        return win32(ERROR_KEY_DELETED, "the key was deleted");
    return node;
}

ErrorOr<KeyNode*> RegistryService::create_path(KeyNode* base, const std::vector<std::string_view>& names,
                                               bool& created) {
    // The limit covers the whole path from the hive's root, with one separator for each name: a
    // base of length 10 plus "Ab" and "C" makes 10 + 3 + 2 = 15. It is checked before any key is
    // created.
    std::size_t length = m_tree.path_length(*base);
    for (std::string_view name : names)
        length += name.size() + 1;
    if (length > NTSYS_MAX_KEY_PATH)
        return win32(ERROR_INVALID_PARAMETER, "key path too long");
    created = false;
    std::int64_t written = now_ns();
    for (std::string_view name : names) {
        if (KeyNode* child = m_tree.child(*base, name)) {
            base = child;
            continue;
        }
        KeyId id = TRY(m_store.insert_key(base->id, name, written));
        m_tree_changed = true;
        base = m_tree.add(base, id, name, written);
        if (!base)
            return win32(ERROR_REGISTRY_CORRUPT, "a new key's id is below an older one's");
        created = true;
    }
    return base;
}

// Growth of zero or less always passes, so a full hive can still be reduced. The setting is read
// at each check, so a new limit holds from the next write; a missing value or one that is no DWORD
// leaves the default. Reaching the limit exactly is allowed: at 16777216 with 16777000 held, 216
// more bytes fit and 217 do not.
ErrorOr<void> RegistryService::check_room(const KeyNode& node, std::int64_t growth) const {
    if (growth <= 0)
        return {};
    std::int64_t limit = default_hive_size_limit;
    if (auto control = machine_key(control_key); !control.is_error()) {
        auto setting = m_tree.value(*control.value(), "UserHiveSizeLimit");
        if (std::optional<DWORD> bytes = setting ? dword_of(setting->type, setting->data) : std::nullopt)
            limit = *bytes;
    }
    if (m_tree.hive_bytes(node) + growth > limit)
        return win32(ERROR_REGISTRY_QUOTA_LIMIT, "the hive is at its size limit");
    return {};
}

ErrorOr<OpenedKey> RegistryService::open_key(KeyId base, std::string_view path, IfMissing if_missing,
                                             SizeLimit size_limit) {
    auto names = TRY(split_key_path(path));
    {
        std::shared_lock lock(m_mutex);
        KeyNode* found = m_tree.walk(TRY(node_of(base)), names);
        if (found)
            return OpenedKey{found->id, REG_OPENED_EXISTING_KEY};
        if (if_missing == IfMissing::Fail)
            return win32(ERROR_FILE_NOT_FOUND, "no such key");
    }
    OpenedKey opened;
    TRY(in_transaction([&]() -> ErrorOr<void> {
        bool created = false;
        // The base is looked up afresh, as it may have been deleted since the shared lock was
        // released. If another caller has created the path meanwhile, create_path() leaves created
        // false and the key is reported as existing.
        KeyNode* from = TRY(node_of(base));
        // Measured before create_path(), which would add the new keys to the hive's size and leave
        // none missing to count.
        if (size_limit == SizeLimit::Apply)
            TRY(check_room(*from, missing_keys_bytes(m_tree, from, names)));
        KeyNode* node = TRY(create_path(from, names, created));
        opened = {node->id, created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY};
        return {};
    }));
    return opened;
}

ErrorOr<void> RegistryService::check_key(KeyId key) const {
    std::shared_lock lock(m_mutex);
    TRY(node_of(key));
    return {};
}

ErrorOr<KeyOwner> RegistryService::owner_of(KeyId key) const {
    std::shared_lock lock(m_mutex);
    const KeyNode& hive = m_tree.hive_of(*TRY(node_of(key)));
    if (hive.id == m_machine_root)
        return KeyOwner{};
    std::string_view name = hive.name;
    uid_t uid = 0;
    // For "User:1000" parsing starts at index 5 and gives 1000. A name with no digits there, or a
    // number too large for uid_t, is reported as corruption.
    if (!name.starts_with(user_hive_prefix) ||
        std::from_chars(name.data() + user_hive_prefix.size(), name.data() + name.size(), uid).ec !=
            std::errc())
        return win32(ERROR_REGISTRY_CORRUPT, "a hive of unknown kind");
    return KeyOwner{uid};
}

ErrorOr<RegistryValue> RegistryService::query_value_of(KeyId key, std::string_view name) const {
    TRY(check_value_name(name));
    std::shared_lock lock(m_mutex);
    auto value = m_tree.value(*TRY(node_of(key)), name);
    if (!value)
        return win32(ERROR_FILE_NOT_FOUND, "no such value");
    return value->value();
}

// Room is checked before the first write, and the database is written before the tree, so a
// failure on the way leaves this value in memory as it was. The same time goes to the row and the
// node, so a reload does not alter it.
ErrorOr<void> RegistryService::store_value(KeyNode& node, std::string_view name, const RegistryValue& value) {
    if (!m_tree.values(node).has_room(name, value.data.size()))
        return win32(ERROR_NOT_ENOUGH_MEMORY, "the key holds as much as it can");
    std::int64_t written = now_ns();
    TRY(m_store.put_value(node.id, name, value));
    TRY(m_store.touch_key(node.id, written));
    m_tree_changed = true;
    m_tree.set_value(node, name, value);
    node.written = written;
    return {};
}

ErrorOr<void> RegistryService::set_value_of(KeyId key, std::string_view name, const RegistryValue& value,
                                            SizeLimit size_limit) {
    TRY(check_value_name(name));
    if (value.data.size() > NTSYS_MAX_VALUE_SIZE)
        return win32(ERROR_INVALID_PARAMETER, "value too large");
    return in_transaction([&]() -> ErrorOr<void> {
        KeyNode* node = TRY(node_of(key));
        if (size_limit == SizeLimit::Apply) {
            auto old = m_tree.value(*node, name);
            // Only the difference counts, so overwriting a value in a full hive is refused only
            // when it makes the hive larger.
            TRY(check_room(*node, value_bytes(name, value.data.size()) -
                                      (old ? value_bytes(old->name, old->data.size()) : 0)));
        }
        return store_value(*node, name, value);
    });
}

ErrorOr<void> RegistryService::erase_value(KeyNode& node, std::string_view name) {
    if (!m_tree.value(node, name))
        return win32(ERROR_FILE_NOT_FOUND, "no such value");
    TRY(m_store.delete_value(node.id, name));
    m_tree_changed = true;
    m_tree.erase_value(node, name);
    return {};
}

ErrorOr<void> RegistryService::delete_value_of(KeyId key, std::string_view name) {
    TRY(check_value_name(name));
    return in_transaction([&]() -> ErrorOr<void> { return erase_value(*TRY(node_of(key)), name); });
}

// Deletes database rows only, children before their parent: for A\B\C that is C, B, then A. The
// tree stays untouched so that the loop over its children remains valid; the caller removes the
// node from it afterwards.
ErrorOr<void> RegistryService::delete_subtree(KeyNode& node) {
    for (KeyPlace child : m_tree.children(node))
        TRY(delete_subtree(m_tree.at(child)));
    return m_store.delete_key(node.id);
}

ErrorOr<void> RegistryService::delete_leaf_key(KeyId base, std::string_view path) {
    auto names = TRY(split_key_path(path));
    return in_transaction([&]() -> ErrorOr<void> {
        KeyNode* node = m_tree.walk(TRY(node_of(base)), names);
        if (!node)
            return win32(ERROR_FILE_NOT_FOUND, "no such key");
        if (!node->parent)
            return win32(ERROR_ACCESS_DENIED, "a hive's root stays");
        if (!m_tree.children(*node).empty())
            return win32(ERROR_KEY_HAS_CHILDREN, "the key has subkeys");
        TRY(m_store.delete_key(node->id));
        m_tree_changed = true;
        m_tree.remove(node);
        return {};
    });
}

// The index is a place among the present subkeys, so changes between calls shift it: once subkey 0
// is deleted, the former subkey 1 answers to 0. An index equal to the count already ends the
// enumeration.
ErrorOr<SubkeyEntry> RegistryService::subkey_at(KeyId key, std::size_t index) const {
    std::shared_lock lock(m_mutex);
    const KeyNode* node = TRY(node_of(key));
    const ChildList& children = m_tree.children(*node);
    if (index >= children.size())
        return win32(ERROR_NO_MORE_ITEMS, "no more subkeys");
    const KeyNode& child = m_tree.at(children.at(index));
    return SubkeyEntry{child.name.text(), child.written};
}

ErrorOr<NamedRegistryValue> RegistryService::value_at(KeyId key, std::size_t index) const {
    std::shared_lock lock(m_mutex);
    const KeyNode* node = TRY(node_of(key));
    const ValueList& values = m_tree.values(*node);
    if (index >= values.size())
        return win32(ERROR_NO_MORE_ITEMS, "no more values");
    return values.at(index).named();
}

ErrorOr<void> RegistryService::flush() {
    // Exclusive, so that no transaction is under way during the checkpoint: in_transaction() holds
    // this lock from beginning to end.
    std::unique_lock lock(m_mutex);
    return m_store.checkpoint();
}

} // namespace ntsys::daemon
