/*
 * Wraps SQLite calls so that each checked failure becomes a Win32 error built by one helper from
 * the connection's last error. A database is opened first, statements are prepared from it, and a
 * statement is then bound, stepped and reset for its next use. Each owner closes or finalizes what
 * it holds, and a moved-from one holds null. The last error belongs to the connection, so it has
 * to be read before another call on that connection replaces it.
 */
#include "daemon/base/sqlite_db.h"

#include <ntsys/winerror.h>

#include <cerrno>
#include <utility>

namespace ntsys::daemon {

namespace {

// A full file system is told apart from other failures: it ends when room comes back.
bool disk_full(sqlite3* db) {
    // The low byte is the primary code. A failed write may come as SQLITE_IOERR_WRITE, 778, whose
    // low byte is 10 (SQLITE_IOERR) and not SQLITE_FULL, so the system's errno is asked too.
    return db && ((sqlite3_errcode(db) & 0xFF) == SQLITE_FULL || sqlite3_system_errno(db) == ENOSPC);
}

Error sqlite_error(sqlite3* db, std::string_view context) {
    std::string text(context);
    text += ": ";
    text += db ? sqlite3_errmsg(db) : "out of memory";
    return Error::from_win32(disk_full(db) ? ERROR_DISK_FULL : ERROR_REGISTRY_IO_FAILED, text);
}

} // namespace

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // The old statement is finalized before the pointer is overwritten, or it would leak; null
        // is a no-op here.
        sqlite3_finalize(m_statement);
        m_statement = other.release();
    }
    return *this;
}

sqlite3_stmt* SqliteStatement::release() {
    return std::exchange(m_statement, nullptr);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t number) {
    sqlite3_bind_int64(m_statement, index, number);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view bytes) {
    sqlite3_bind_text(m_statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view bytes) {
    // A zero-length blob stays a blob, not NULL.
    sqlite3_bind_blob(m_statement, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

ErrorOr<void> SqliteStatement::run() {
    // A row counts as success and is thrown away by the reset.
    int result = sqlite3_step(m_statement);
    reset();
    if (result != SQLITE_DONE && result != SQLITE_ROW)
        return sqlite_error(sqlite3_db_handle(m_statement), "sqlite3_step");
    return {};
}

// Nothing is reset here, even at the end or on failure: reset() must come before new values are
// bound.
ErrorOr<bool> SqliteStatement::step() {
    int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    return sqlite_error(sqlite3_db_handle(m_statement), "sqlite3_step");
}

std::string SqliteStatement::column_bytes(int index) const {
    // The blob is asked for before its size, since fetching it may convert the value. NULL and a
    // zero-length blob both give an empty string.
    const void* bytes = sqlite3_column_blob(m_statement, index);
    int size = sqlite3_column_bytes(m_statement, index);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
                 : std::string();
}

void SqliteStatement::reset() {
    sqlite3_reset(m_statement);
    // A reset alone keeps the old bindings; cleared, a parameter left unbound next time is NULL.
    sqlite3_clear_bindings(m_statement);
}

ErrorOr<SqliteDatabase> SqliteDatabase::open(const std::string& path) {
    sqlite3* db = nullptr;
    // NOMUTEX leaves the connection without a lock of its own, so two threads must not use it at
    // once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        Error error = sqlite_error(db, "open " + path);
        // A failed open usually still yields a connection to close, after its message is read.
        sqlite3_close_v2(db);
        return error;
    }
    // A store may open a second link for readers; a locked database is waited for, not failed.
    sqlite3_busy_timeout(db, 5000);
    return SqliteDatabase(db);
}

ErrorOr<void> SqliteDatabase::execute(const std::string& sql) {
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqlite_error(m_db, sql);
    return {};
}

ErrorOr<SqliteStatement> SqliteDatabase::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in the text is compiled, whereas execute() runs them all.
    if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK)
        return sqlite_error(m_db, sql);
    return SqliteStatement(statement);
}

Error SqliteDatabase::error(std::string_view context) const {
    return sqlite_error(m_db, context);
}

} // namespace ntsys::daemon
