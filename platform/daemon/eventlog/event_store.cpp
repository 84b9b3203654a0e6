#include "event_store.h"

namespace ntsys::daemon {

namespace {

constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS entries(
  log TEXT NOT NULL COLLATE NOCASE,
  record INTEGER NOT NULL,
  time_generated INTEGER NOT NULL,
  time_written INTEGER NOT NULL,
  event_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  category INTEGER NOT NULL,
  strings BLOB NOT NULL,
  data BLOB NOT NULL,
  source TEXT NOT NULL,
  computer TEXT NOT NULL,
  user INTEGER NOT NULL,
  size INTEGER NOT NULL,
  PRIMARY KEY(log, record)
) WITHOUT ROWID;
)sql";

constexpr const char* entry_columns = "log, record, time_generated, time_written, event_id, type, category, "
                                      "strings, data, source, computer, user";

StoredEntry entry_from_row(const SqliteStatement& row) {
    StoredEntry entry;
    entry.log = row.column_bytes(0);
    entry.record = static_cast<DWORD>(row.column_int(1));
    entry.time_generated = static_cast<DWORD>(row.column_int(2));
    entry.time_written = static_cast<DWORD>(row.column_int(3));
    entry.event_id = static_cast<DWORD>(row.column_int(4));
    entry.type = static_cast<WORD>(row.column_int(5));
    entry.category = static_cast<WORD>(row.column_int(6));
    entry.strings = split_strings(row.column_bytes(7));
    entry.data = row.column_bytes(8);
    entry.source = row.column_bytes(9);
    entry.computer = row.column_bytes(10);
    entry.user = static_cast<uid_t>(row.column_int(11));
    return entry;
}

ErrorOr<SqliteDatabase> open_link(const std::string& path, Durability durability) {
    SqliteDatabase db = TRY(SqliteDatabase::open(path));
    TRY(db.execute("PRAGMA journal_mode=WAL"));
    // In WAL mode NORMAL syncs only at checkpoints: a commit is in the OS's hands, which a crash of
    // the daemon does not lose; FULL also syncs every commit, which a loss of power does not lose.
    TRY(db.execute(durability == Durability::SurvivesPowerLoss ? "PRAGMA synchronous=FULL"
                                                               : "PRAGMA synchronous=NORMAL"));
    return db;
}

} // namespace

ErrorOr<std::unique_ptr<EventStore>> EventStore::open(const std::string& path, Durability durability) {
    SqliteDatabase writer = TRY(open_link(path, durability));
    TRY(writer.execute(schema));
    SqliteDatabase reader = TRY(open_link(path, durability));
    std::unique_ptr<EventStore> store(new EventStore(std::move(writer), std::move(reader)));
    TRY(store->prepare_statements());
    return store;
}

ErrorOr<void> EventStore::prepare_statements() {
    m_insert = TRY(m_writer.prepare(std::string("INSERT INTO entries(") + entry_columns +
                                    ", size) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    m_oldest = TRY(m_writer.prepare(
        "SELECT record, size, time_written FROM entries WHERE log = ? ORDER BY record LIMIT ?"));
    m_delete_through = TRY(m_writer.prepare("DELETE FROM entries WHERE log = ? AND record <= ?"));
    return {};
}

ErrorOr<void> EventStore::begin() {
    return m_writer.execute("BEGIN IMMEDIATE");
}

ErrorOr<void> EventStore::commit() {
    return m_writer.execute("COMMIT");
}

void EventStore::roll_back() {
    (void)m_writer.execute("ROLLBACK");
}

ErrorOr<void> EventStore::insert(const StoredEntry& entry, DWORD size) {
    m_insert.bind(1, entry.log)
        .bind(2, entry.record)
        .bind(3, entry.time_generated)
        .bind(4, entry.time_written);
    m_insert.bind(5, entry.event_id).bind(6, entry.type).bind(7, entry.category);
    m_insert.bind_blob(8, join_strings(entry.strings)).bind_blob(9, entry.data);
    m_insert.bind(10, entry.source).bind(11, entry.computer).bind(12, entry.user).bind(13, size);
    return m_insert.run();
}

ErrorOr<std::vector<OldEntry>> EventStore::oldest_entries(const std::string& log, int limit) {
    m_oldest.bind(1, log).bind(2, limit);
    std::vector<OldEntry> entries;
    for (;;) {
        auto row = m_oldest.step();
        if (row.is_error()) {
            m_oldest.reset();
            return row.error();
        }
        if (!row.value())
            break;
        entries.push_back({static_cast<DWORD>(m_oldest.column_int(0)),
                           static_cast<DWORD>(m_oldest.column_int(1)),
                           static_cast<DWORD>(m_oldest.column_int(2))});
    }
    m_oldest.reset();
    return entries;
}

ErrorOr<void> EventStore::delete_through(const std::string& log, DWORD record) {
    m_delete_through.bind(1, log).bind(2, record);
    return m_delete_through.run();
}

ErrorOr<std::vector<LogExtent>> EventStore::extents() {
    SqliteStatement query =
        TRY(m_writer.prepare("SELECT log, MAX(record), SUM(size) FROM entries GROUP BY log"));
    std::vector<LogExtent> extents;
    while (TRY(query.step())) {
        extents.push_back({query.column_bytes(0), static_cast<DWORD>(query.column_int(1)),
                           static_cast<std::uint64_t>(query.column_int(2))});
    }
    return extents;
}

ErrorOr<std::vector<StoredEntry>> EventStore::read(const std::string& log, DWORD from,
                                                   ReadDirection direction, int limit) {
    std::lock_guard lock(m_reader_mutex);
    std::string sql =
        std::string("SELECT ") + entry_columns + " FROM entries WHERE log = ? AND record " +
        (direction == ReadDirection::Forwards ? ">= ? ORDER BY record" : "<= ? ORDER BY record DESC") +
        " LIMIT ?";
    SqliteStatement query = TRY(m_reader.prepare(sql));
    query.bind(1, log).bind(2, from).bind(3, limit);
    std::vector<StoredEntry> entries;
    while (TRY(query.step()))
        entries.push_back(entry_from_row(query));
    return entries;
}

ErrorOr<LogCounts> EventStore::counts(const std::string& log) {
    std::lock_guard lock(m_reader_mutex);
    SqliteStatement query =
        TRY(m_reader.prepare("SELECT COUNT(*), MIN(record), MAX(record) FROM entries WHERE log = ?"));
    query.bind(1, log);
    LogCounts counts;
    if (TRY(query.step())) {
        counts.count = static_cast<DWORD>(query.column_int(0));
        counts.oldest = static_cast<DWORD>(query.column_int(1));
        counts.newest = static_cast<DWORD>(query.column_int(2));
    }
    return counts;
}

} // namespace ntsys::daemon
