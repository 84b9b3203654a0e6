#include "daemon/registry/registry_store.h"

#include "core/fd.h"
#include "daemon/registry/key_path.h"
#include "daemon/registry/registry_schema.h"

#include <ntsys/winerror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ntsys::daemon {

namespace {

// Databases made before key ids were kept unique: the same rows, moved into a table whose ids are
// never reused. Ids handed out before and freed since are unknown, but nothing names them any more
// after a restart.
constexpr const char* unique_ids_migration = R"(
BEGIN IMMEDIATE;
ALTER TABLE reg_keys RENAME TO reg_keys_reused_ids;
CREATE TABLE reg_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,
  written INTEGER NOT NULL, UNIQUE(parent, folded));
INSERT INTO reg_keys(id, parent, name, folded, written)
  SELECT id, parent, name, folded, written FROM reg_keys_reused_ids ORDER BY id;
DROP TABLE reg_keys_reused_ids;
COMMIT;
)";

// A new registry starts as a copy of the empty database made at build time, put in place whole: a
// daemon killed meanwhile leaves no half-made registry.db, at most a spare copy that the next start
// replaces. Much quicker than SQLite making the file, its journal and the tables step by step.
ErrorOr<void> place_fresh_image(const std::string& path) {
    std::string spare = path + ".new";
    auto create = [&] {
        return Fd(::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    };
    Fd file = create();
    if (!file.valid() && errno == EEXIST && ::unlink(spare.c_str()) == 0)
        file = create();
    if (!file.valid())
        return Error::from_errno("create " + spare);
    const unsigned char* bytes = fresh_registry_image;
    for (std::size_t left = fresh_registry_image_size; left > 0;) {
        ssize_t written = ::write(file.get(), bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return Error::from_errno("write " + spare);
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    file.reset();
    if (::rename(spare.c_str(), path.c_str()) != 0)
        return Error::from_errno("rename " + spare);
    return {};
}

} // namespace

ErrorOr<void> RegistryStore::keep_ids_unique() {
    std::string definition;
    {
        auto table =
            TRY(m_db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'reg_keys'"));
        if (!TRY(table.step()))
            return {};
        definition = table.column_bytes(0);
    }
    if (definition.find("AUTOINCREMENT") != std::string::npos)
        return {};
    if (auto migrated = m_db.execute(unique_ids_migration); migrated.is_error()) {
        (void)m_db.execute("ROLLBACK");
        return migrated.error();
    }
    return {};
}

ErrorOr<RegistryStore> RegistryStore::open(const std::string& path) {
    // Whatever has the name, even a link to nowhere, is not replaced (and SQLite refuses a link).
    struct stat existing {};
    bool fresh = ::lstat(path.c_str(), &existing) != 0 && errno == ENOENT;
    if (fresh)
        TRY(place_fresh_image(path));
    RegistryStore store(TRY(SqliteDatabase::open(path)));
    // A new registry has nothing to lose yet: what the start writes into it goes without waiting for
    // the disk (the first write would wait for the new log's header), which would be much of a first
    // start; the daemon that a first client starts waits for this. Nobody has been answered before
    // durable() is called, and a start cut short is made good by the next one.
    if (fresh)
        TRY(store.m_db.execute("PRAGMA synchronous=OFF"));
    TRY(store.m_db.execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=OFF;"));
    // Every read is served from the tree in memory, so the page cache only serves writes, which
    // touch a few pages each; the operating system caches the file.
    TRY(store.m_db.execute("PRAGMA cache_size=-256"));
    TRY(store.keep_ids_unique());
    TRY(store.m_db.execute(registry_schema));
    if (!fresh)
        TRY(store.durable());
    TRY(store.prepare_all());
    return store;
}

ErrorOr<void> RegistryStore::durable() {
    // WAL with NORMAL: a commit is in the log file before the call returns, so it survives the
    // daemon being killed; RegFlushKey's checkpoint makes it survive a power cut as well.
    return m_db.execute("PRAGMA synchronous=NORMAL");
}

ErrorOr<void> RegistryStore::prepare_all() {
    m_begin = TRY(m_db.prepare("BEGIN IMMEDIATE"));
    m_commit = TRY(m_db.prepare("COMMIT"));
    m_rollback = TRY(m_db.prepare("ROLLBACK"));
    m_insert_key =
        TRY(m_db.prepare("INSERT INTO reg_keys(parent, name, folded, written) VALUES(?, ?, ?, ?)"));
    m_touch_key = TRY(m_db.prepare("UPDATE reg_keys SET written = ? WHERE id = ?"));
    m_delete_key = TRY(m_db.prepare("DELETE FROM reg_keys WHERE id = ?"));
    m_delete_values = TRY(m_db.prepare("DELETE FROM reg_values WHERE key_id = ?"));
    m_put_value = TRY(m_db.prepare("INSERT INTO reg_values(key_id, folded, name, type, data, sequence) "
                                   "VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(key_id, folded) DO UPDATE SET "
                                   "type = excluded.type, data = excluded.data"));
    m_delete_value = TRY(m_db.prepare("DELETE FROM reg_values WHERE key_id = ? AND folded = ?"));
    return {};
}

ErrorOr<void> RegistryStore::load(KeyTree& tree) {
    TRY(load_keys(tree));
    TRY(load_values(tree));
    // Loading read every page; from now on only writes need a few of them.
    sqlite3_db_release_memory(m_db.get());
    return {};
}

ErrorOr<void> RegistryStore::load_keys(KeyTree& tree) {
    // A parent always has a smaller id than its children: it was inserted first. The keys are added
    // as the rows come, on this thread: with the keys found by their places, adding one costs less
    // than handing its row to another thread would.
    auto keys = TRY(m_db.prepare("SELECT id, parent, name, written FROM reg_keys ORDER BY id"));
    while (TRY(keys.step())) {
        KeyId parent_id = keys.column_int(1);
        KeyNode* parent = parent_id == 0 ? nullptr : tree.find(parent_id);
        if (parent_id != 0 && !parent)
            return Error::from_win32(ERROR_REGISTRY_CORRUPT, "a key whose parent is missing");
        if (!tree.add(parent, keys.column_int(0), keys.column_bytes(2), keys.column_int(3),
                      KeyTree::Order::Later))
            return Error::from_win32(ERROR_REGISTRY_CORRUPT, "keys out of the order of their ids");
    }
    tree.sort_all();
    return {};
}

ErrorOr<void> RegistryStore::load_values(KeyTree& tree) {
    // In the table's own order, a key's values together; each key's few are then put in the order
    // they were first set. Sorting every value by sequence in SQL would cost most of the start-up.
    auto values = TRY(m_db.prepare("SELECT key_id, name, type, data, sequence FROM reg_values"));
    std::vector<std::pair<std::int64_t, NamedRegistryValue>> run; // One key's values with their sequence.
    KeyNode* node = nullptr;
    auto finish_run = [&] {
        std::sort(run.begin(), run.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [sequence, value] : run)
            tree.add_loaded_value(*node, value.name, value.value.type, value.value.data);
        tree.shrink_values(*node);
        run.clear();
    };
    while (TRY(values.step())) {
        KeyId key = values.column_int(0);
        if (!node || node->id != key) {
            if (node)
                finish_run();
            node = tree.find(key);
            if (!node)
                return Error::from_win32(ERROR_REGISTRY_CORRUPT, "a value whose key is missing");
        }
        std::int64_t sequence = values.column_int(4);
        RegistryValue value{static_cast<DWORD>(values.column_int(2)), values.column_bytes(3)};
        run.emplace_back(sequence, NamedRegistryValue{values.column_bytes(1), std::move(value)});
        m_next_sequence = std::max(m_next_sequence, sequence + 1);
    }
    if (node)
        finish_run();
    return {};
}

ErrorOr<void> RegistryStore::begin() {
    return m_begin.run();
}
ErrorOr<void> RegistryStore::commit() {
    return m_commit.run();
}
void RegistryStore::rollback() {
    (void)m_rollback.run();
}

ErrorOr<void> RegistryStore::checkpoint() {
    return m_db.execute("PRAGMA wal_checkpoint(PASSIVE)");
}

ErrorOr<KeyId> RegistryStore::insert_key(KeyId parent, std::string_view name, std::int64_t written) {
    std::string folded = fold_name(name);
    TRY(m_insert_key.bind(1, parent).bind(2, name).bind(3, folded).bind(4, written).run());
    return m_db.last_insert_id();
}

ErrorOr<void> RegistryStore::touch_key(KeyId key, std::int64_t written) {
    return m_touch_key.bind(1, written).bind(2, key).run();
}

ErrorOr<void> RegistryStore::delete_key(KeyId key) {
    TRY(m_delete_values.bind(1, key).run());
    return m_delete_key.bind(1, key).run();
}

ErrorOr<void> RegistryStore::put_value(KeyId key, std::string_view name, const RegistryValue& value) {
    std::string folded = fold_name(name);
    m_put_value.bind(1, key).bind(2, folded).bind(3, name).bind(4, std::int64_t(value.type));
    return m_put_value.bind_blob(5, value.data).bind(6, m_next_sequence++).run();
}

ErrorOr<void> RegistryStore::delete_value(KeyId key, std::string_view name) {
    std::string folded = fold_name(name);
    return m_delete_value.bind(1, key).bind(2, folded).run();
}

ErrorOr<void> StoreTransaction::begin() {
    TRY(m_store.begin());
    m_open = true;
    return {};
}

ErrorOr<void> StoreTransaction::commit() {
    TRY(m_store.commit());
    m_open = false;
    return {};
}

void StoreTransaction::rollback() {
    if (m_open)
        m_store.rollback();
    m_open = false;
}

} // namespace ntsys::daemon
