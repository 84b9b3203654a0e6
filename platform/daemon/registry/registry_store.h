// registry.db: keys and values in SQLite, written through prepared statements, one transaction per
// change. Only the service calls it, under its write lock.
#pragma once

#include "daemon/base/sqlite_db.h"
#include "daemon/registry/key_tree.h"

#include <string>

namespace ntsys::daemon {

class RegistryStore {
  public:
    // A new registry is written without waiting for the disk until durable() is called.
    static ErrorOr<RegistryStore> open(const std::string& path);
    // From now on every commit is kept as the daemon promises its callers.
    ErrorOr<void> durable();

    // Fills an empty tree from the database.
    ErrorOr<void> load(KeyTree& tree);

    ErrorOr<void> begin();
    ErrorOr<void> commit();
    void rollback();
    // Moves the write-ahead log into the database file, so that it is on disk for good.
    ErrorOr<void> checkpoint();

    ErrorOr<KeyId> insert_key(KeyId parent, std::string_view name, std::int64_t written);
    ErrorOr<void> touch_key(KeyId key, std::int64_t written);
    ErrorOr<void> delete_key(KeyId key);
    ErrorOr<void> put_value(KeyId key, std::string_view name, const RegistryValue& value);
    ErrorOr<void> delete_value(KeyId key, std::string_view name);

  private:
    explicit RegistryStore(SqliteDatabase db) : m_db(std::move(db)) {}
    ErrorOr<void> prepare_all();
    // Moves a database whose key ids could be reused onto ids that never are.
    ErrorOr<void> keep_ids_unique();
    ErrorOr<void> load_keys(KeyTree& tree);
    ErrorOr<void> load_values(KeyTree& tree);

    SqliteDatabase m_db;              // The open registry.db.
    SqliteStatement m_begin;          // BEGIN IMMEDIATE.
    SqliteStatement m_commit;         // COMMIT.
    SqliteStatement m_rollback;       // ROLLBACK.
    SqliteStatement m_insert_key;     // A new key row.
    SqliteStatement m_touch_key;      // A key's last write time.
    SqliteStatement m_delete_key;     // One key row.
    SqliteStatement m_delete_values;  // Every value of one key.
    SqliteStatement m_put_value;      // Insert or replace one value, keeping its place.
    SqliteStatement m_delete_value;   // One value.
    std::int64_t m_next_sequence = 1; // Place of the next new value, for enumeration order.
};

// Rolls back unless committed, so an error anywhere in a change leaves nothing half-written.
class StoreTransaction {
  public:
    explicit StoreTransaction(RegistryStore& store) : m_store(store) {}
    StoreTransaction(const StoreTransaction&) = delete;
    StoreTransaction& operator=(const StoreTransaction&) = delete;
    ~StoreTransaction() {
        if (m_open)
            m_store.rollback();
    }
    ErrorOr<void> begin();
    ErrorOr<void> commit();
    void rollback();

  private:
    RegistryStore& m_store; // The store the transaction runs on.
    bool m_open = false;    // Begun and neither committed nor rolled back.
};

} // namespace ntsys::daemon
