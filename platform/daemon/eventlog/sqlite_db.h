// Owners for an SQLite database and its prepared statements; failures come back as Error values
// carrying SQLite's message.
#pragma once

#include "error.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ntsys::daemon::eventlog {

class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}
    Statement(Statement&& other) noexcept : m_statement(std::exchange(other.m_statement, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_statement); }

    // Binding starts at parameter 1 after every reset().
    Statement& bind(std::int64_t value);
    Statement& bind_text(std::string_view text);
    Statement& bind_blob(std::string_view bytes);
    // True while a row is there, false when done; an error for anything else.
    ErrorOr<bool> step();
    ErrorOr<void> run();
    void reset();

    std::int64_t column_int(int index) const { return sqlite3_column_int64(m_statement, index); }
    std::string column_bytes(int index) const;

  private:
    sqlite3_stmt* m_statement = nullptr; // The prepared statement, or null.
    int m_next_parameter = 1;            // Where the next bind() goes.
};

class Database {
  public:
    static ErrorOr<Database> open(const std::string& path);
    Database(Database&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { sqlite3_close_v2(m_db); }

    ErrorOr<void> execute(const std::string& sql);
    ErrorOr<Statement> prepare(const std::string& sql);
    Error error(const std::string& context) const;

  private:
    explicit Database(sqlite3* db) : m_db(db) {}

    sqlite3* m_db = nullptr; // The open database.
};

} // namespace ntsys::daemon::eventlog
