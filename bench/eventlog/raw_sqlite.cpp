/*
 * Measures plain SQLite inserts, giving the figure the daemon's throughput is set against. It
 * opens the database, chooses the journal and durability, creates the table and prepares one
 * statement, all before the clock starts. That statement is then bound and run once per entry, in
 * transactions of batch rows.
 */
#include "bench_setup.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>

namespace bench {

namespace {

// The same table and indexes the daemon keeps, so that the comparison is of the path to them, not
// of the schema. The daemon's own row of counts per log is part of its path, so it is not here.
constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS entries(log TEXT NOT NULL COLLATE NOCASE, record "
    "INTEGER NOT NULL, time_generated INTEGER NOT NULL, time_written INTEGER NOT NULL, "
    "event_id INTEGER NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL, strings "
    "BLOB NOT NULL, data BLOB NOT NULL, source TEXT NOT NULL, computer TEXT NOT NULL, user "
    "INTEGER NOT NULL, size INTEGER NOT NULL, PRIMARY KEY(log, record)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS entries_by_source ON entries(log, source COLLATE NOCASE, record);"
    "CREATE INDEX IF NOT EXISTS entries_by_type ON entries(log, type, record);"
    "CREATE INDEX IF NOT EXISTS entries_by_event_id ON entries(log, event_id, record);"
    "CREATE INDEX IF NOT EXISTS entries_by_time ON entries(log, time_written);";

bool insert(sqlite3_stmt* statement, long record) {
    // The stored strings end in a null character, which c_str() would supply but size() would not
    // count, so it is added explicitly.
    std::string strings = entry_text + '\0';
    sqlite3_bind_text(statement, 1, "Application", -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, record);
    sqlite3_bind_int64(statement, 3, std::time(nullptr));
    sqlite3_bind_int64(statement, 4, std::time(nullptr));
    sqlite3_bind_int64(statement, 5, 0x40000002);
    sqlite3_bind_int64(statement, 6, 4);
    sqlite3_bind_int64(statement, 7, 0);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since strings is local to this call. The
    // values bound with SQLITE_STATIC are literals or globals that outlive the statement.
    sqlite3_bind_blob(statement, 8, strings.data(), static_cast<int>(strings.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 9, entry_data.data(), static_cast<int>(entry_data.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 10, "Bench", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 11, "BENCHBOX", -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 12, 0);
    sqlite3_bind_int64(statement, 13, 200);
    bool done = sqlite3_step(statement) == SQLITE_DONE;
    // A statement must be reset before it can be bound and stepped again for the next record.
    sqlite3_reset(statement);
    return done;
}

} // namespace

Throughput raw_sqlite(const std::string& path, Durability durability, int batch, long entries) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return {};
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 durability == Durability::Power ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    // Prepared after the schema has run, because preparing fails if the table does not exist.
    sqlite3_prepare_v2(db, "INSERT INTO entries VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &statement, nullptr);
    auto begin = std::chrono::steady_clock::now();
    bool ok = statement != nullptr;
    // Each round is one transaction, the last perhaps shorter: 20 entries in batches of 8 give
    // records 1-8, 9-16 and 17-20. The first failure clears ok and ends both loops.
    for (long record = 1; ok && record <= entries; record += batch) {
        // IMMEDIATE takes the write lock at the start of the transaction, not at its first insert.
        ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (long i = record; ok && i < record + batch && i <= entries; ++i)
            ok = insert(statement, i);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    // Must precede sqlite3_close, which refuses to close a connection that still has statements;
    // finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok ? Throughput{entries, elapsed.count()} : Throughput{};
}

} // namespace bench
