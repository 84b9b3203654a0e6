// Owners for an SQLite connection and its prepared statements, shared by the daemon's stores;
// failures come back as Win32 errors carrying SQLite's message.
#pragma once

#include "core/error.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ntsys::daemon {

class SqliteStatement {
  public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* statement) : m_statement(statement) {}
    SqliteStatement(SqliteStatement&& other) noexcept : m_statement(other.release()) {}
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement() { sqlite3_finalize(m_statement); }

    sqlite3_stmt* get() const { return m_statement; }
    sqlite3_stmt* release();

    // Binds parameters from 1 on; text and blobs are copied by SQLite.
    SqliteStatement& bind(int index, std::int64_t number);
    SqliteStatement& bind(int index, std::string_view bytes);
    SqliteStatement& bind_blob(int index, std::string_view bytes);
    // Runs a statement that returns no rows, then makes it ready for the next use.
    ErrorOr<void> run();
    // Steps once: true while a row is there, false at the end.
    ErrorOr<bool> step();
    std::int64_t column_int(int index) const { return sqlite3_column_int64(m_statement, index); }
    std::string column_bytes(int index) const;
    void reset();

  private:
    sqlite3_stmt* m_statement = nullptr; // The prepared statement, or null.
};

class SqliteDatabase {
  public:
    static ErrorOr<SqliteDatabase> open(const std::string& path);
    SqliteDatabase(SqliteDatabase&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(SqliteDatabase&&) = delete;
    ~SqliteDatabase() { sqlite3_close_v2(m_db); }

    sqlite3* get() const { return m_db; }
    ErrorOr<void> execute(const std::string& sql);
    ErrorOr<SqliteStatement> prepare(const std::string& sql);
    std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(m_db); }
    // The database's last error, as an Error with the given context.
    Error error(std::string_view context) const;

  private:
    explicit SqliteDatabase(sqlite3* db) : m_db(db) {}

    sqlite3* m_db; // The open connection.
};

} // namespace ntsys::daemon
