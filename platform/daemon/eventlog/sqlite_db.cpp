/*
 * Wraps SQLite's C interface so that failures come back as Error values. A Database opens the file
 * and prepares Statements; a Statement takes its parameters in order through chained bind calls,
 * then is stepped row by row, or run once when no rows are wanted. It must be reset before it is
 * bound again, since the parameter counter only starts over there or on move assignment.
 */
#include "sqlite_db.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon::eventlog {

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_next_parameter = 1;
    }
    return *this;
}

Statement& Statement::bind(std::int64_t value) {
    sqlite3_bind_int64(m_statement, m_next_parameter++, value);
    return *this;
}

Statement& Statement::bind_text(std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text need not outlive this
    // call.
    sqlite3_bind_text(m_statement, m_next_parameter++, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind_blob(std::string_view bytes) {
    // A zero-length blob must still be a blob, not NULL.
    sqlite3_bind_blob(m_statement, m_next_parameter++, bytes.empty() ? "" : bytes.data(),
                      static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

ErrorOr<bool> Statement::step() {
    int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    return Error::from_win32(ERROR_CANTWRITE, sqlite3_errmsg(sqlite3_db_handle(m_statement)));
}

ErrorOr<void> Statement::run() {
    auto stepped = step();
    // Reset on failure too, so the statement can be bound again either way; a row the step
    // produced is dropped.
    reset();
    if (stepped.is_error())
        return stepped.error();
    return {};
}

void Statement::reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_next_parameter = 1;
}

std::string Statement::column_bytes(int index) const {
    const void* bytes = sqlite3_column_blob(m_statement, index);
    int size = sqlite3_column_bytes(m_statement, index);
    // SQLite gives a null pointer for NULL and for a zero-length blob, so both come back as an
    // empty string.
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string();
}

ErrorOr<Database> Database::open(const std::string& path) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own locking: two threads must not use one
    // Database at the same time.
    int result = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped before the result is checked, because a failed open usually still yields a handle,
    // and error() takes its message from it.
    Database database(db);
    if (result != SQLITE_OK)
        return database.error("open " + path);
    // Waits up to five seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    return database;
}

ErrorOr<void> Database::execute(const std::string& sql) {
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return error(sql);
    return {};
}

ErrorOr<Statement> Database::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return error(sql);
    return Statement(statement);
}

Error Database::error(const std::string& context) const {
    return Error::from_win32(ERROR_CANTWRITE,
                             context + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory"));
}

} // namespace ntsys::daemon::eventlog
