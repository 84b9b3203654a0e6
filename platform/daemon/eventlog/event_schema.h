// The event log's tables, shared by the store and the benchmark that compares raw SQLite with it,
// so that both write the same rows into the same indexes.
#pragma once

namespace ntsys::daemon {

// The indexes let a filtered read find its entries (or learn there are none) without walking the log.
inline constexpr const char* schema = R"sql(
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
CREATE INDEX IF NOT EXISTS entries_by_source ON entries(log, source COLLATE NOCASE, record);
CREATE INDEX IF NOT EXISTS entries_by_type ON entries(log, type, record);
CREATE INDEX IF NOT EXISTS entries_by_event_id ON entries(log, event_id, record);
CREATE INDEX IF NOT EXISTS entries_by_time ON entries(log, time_written);
CREATE INDEX IF NOT EXISTS entries_by_user ON entries(log, user, record);
)sql";

inline constexpr const char* counts_schema = R"sql(
CREATE TABLE logs(
  log TEXT PRIMARY KEY COLLATE NOCASE,
  count INTEGER NOT NULL,
  oldest INTEGER NOT NULL,
  newest INTEGER NOT NULL,
  total INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO logs SELECT log, COUNT(*), MIN(record), MAX(record), SUM(size) FROM entries GROUP BY log;
)sql";

// Writes a log's row of counts, in the same transaction as its entries.
inline constexpr const char* save_counts_statement =
    "INSERT INTO logs(log, count, oldest, newest, total) VALUES(?,?,?,?,?) "
    "ON CONFLICT(log) DO UPDATE SET count = excluded.count, oldest = "
    "excluded.oldest, newest = excluded.newest, total = excluded.total";

// Each page cache stays small: the operating system caches the file for all of them.
inline constexpr const char* writer_cache = "PRAGMA cache_size=-1024";

} // namespace ntsys::daemon
