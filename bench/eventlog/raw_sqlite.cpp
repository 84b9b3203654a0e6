/*
 * Times inserts of event log rows straight through SQLite, with the schema and settings the daemon
 * uses. One connection writes batches, each a transaction of entry rows plus one row of counts,
 * while a second connection is handed to a checkpointer. Both prepared statements are reused for
 * the whole run, so each use must end in a reset. The first failure ends the loop, and the caller
 * then gets an empty result.
 */
#include "bench_setup.h"

#include "daemon/base/sqlite_db.h"
#include "daemon/eventlog/event_schema.h"
#include "daemon/eventlog/wal_checkpointer.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>

namespace bench {

namespace {

using namespace ntsys::daemon;

// One entry's row, bound as the daemon binds it.
bool insert(sqlite3_stmt* statement, long record) {
    std::string strings = entry_text + '\0';
    sqlite3_bind_text(statement, 1, "Application", -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, record);
    sqlite3_bind_int64(statement, 3, std::time(nullptr));
    sqlite3_bind_int64(statement, 4, std::time(nullptr));
    sqlite3_bind_int64(statement, 5, 0x40000002);
    sqlite3_bind_int64(statement, 6, 4);
    sqlite3_bind_int64(statement, 7, 0);
    // SQLite copies these bytes because strings ends with this call while the binding outlasts the
    // reset. entry_data below outlives the statement, so it's bound without a copy.
    sqlite3_bind_blob(statement, 8, strings.data(), static_cast<int>(strings.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 9, entry_data.data(), static_cast<int>(entry_data.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 10, "Bench", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 11, "BENCHBOX", -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 12, 0);
    sqlite3_bind_int64(statement, 13, 200);
    bool done = sqlite3_step(statement) == SQLITE_DONE;
    // Without the reset the next call could not bind new values. The result is taken first, so a
    // failed step is still reported.
    sqlite3_reset(statement);
    return done;
}

// The log's row of counts, written in each transaction as the daemon writes it.
bool save_counts(sqlite3_stmt* statement, long newest) {
    sqlite3_bind_text(statement, 1, "Application", -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, newest);
    sqlite3_bind_int64(statement, 3, 1);
    sqlite3_bind_int64(statement, 4, newest);
    // Records run from 1 without gaps, so newest is also the number of rows, each bound with 200
    // in its last column: after record 1000 this is 200000.
    sqlite3_bind_int64(statement, 5, newest * 200);
    bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
}

const char* synchronous(Durability durability) {
    // In WAL mode FULL syncs the log at each commit, while NORMAL leaves syncing to the
    // checkpoints.
    return durability == Durability::Power ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
}

} // namespace

Throughput raw_sqlite(const std::string& path, Durability durability, int batch, long entries) {
    auto db = SqliteDatabase::open(path);
    auto copier = SqliteDatabase::open(path);
    if (db.is_error() || copier.is_error())
        return {};
    sqlite3* writer = db.value().get();
    for (const char* setup : {"PRAGMA journal_mode=WAL", synchronous(durability), writer_cache, schema})
        sqlite3_exec(writer, setup, nullptr, nullptr, nullptr);
    sqlite3_exec(writer, "DROP TABLE IF EXISTS logs", nullptr, nullptr, nullptr);
    sqlite3_exec(writer, counts_schema, nullptr, nullptr, nullptr);
    // synchronous belongs to a connection, not to the file, so the copier needs its own.
    sqlite3_exec(copier.value().get(), synchronous(durability), nullptr, nullptr, nullptr);
    // The WAL is copied back on a thread of its own, as the daemon's is.
    auto checkpointer = WalCheckpointer::try_create(copier.release_value(), writer);
    sqlite3_stmt* statement = nullptr;
    sqlite3_stmt* counts = nullptr;
    sqlite3_prepare_v2(writer, "INSERT INTO entries VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &statement,
                       nullptr);
    sqlite3_prepare_v2(writer, save_counts_statement, -1, &counts, nullptr);
    auto begin = std::chrono::steady_clock::now();
    // Setup results aren't looked at above; a missing table shows here, as a statement that could
    // not be prepared and stayed null.
    bool ok = statement && counts && !checkpointer.is_error();
    for (long record = 1; ok && record <= entries; record += batch) {
        ok = sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        // The last batch may be short: 10 entries in batches of 4 give 1-4, 5-8 and 9-10. A batch
        // must be at least 1, or record would not advance.
        long last = std::min(record + batch - 1, entries);
        for (long i = record; ok && i <= last; ++i)
            ok = insert(statement, i);
        ok = ok && save_counts(counts, last);
        ok = ok && sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    sqlite3_finalize(statement);
    sqlite3_finalize(counts);
    return ok ? Throughput{entries, elapsed.count()} : Throughput{};
}

} // namespace bench
