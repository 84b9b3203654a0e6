// The event logs on disk: one SQLite file (WAL) holding every log's entries. The writing side is
// used by one thread only (the group committer); reads come from any thread over their own link.
#pragma once

#include "sqlite_db.h"
#include "stored_entry.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ntsys::daemon {

// How much an acknowledged entry survives: a crash of the daemon, or also a loss of power.
enum class Durability { SurvivesCrash, SurvivesPowerLoss };

enum class ReadDirection { Forwards, Backwards };

// What the writer must know of an old entry to decide whether it may be overwritten.
struct OldEntry {
    DWORD record = 0;
    DWORD size = 0;
    DWORD time_written = 0;
};

// A log's extent as found at start.
struct LogExtent {
    std::string log;
    DWORD newest_record = 0;
    std::uint64_t total_size = 0;
};

struct LogCounts {
    DWORD count = 0;
    DWORD oldest = 0; // 0 when empty.
    DWORD newest = 0; // 0 when empty.
};

class EventStore {
  public:
    static ErrorOr<std::unique_ptr<EventStore>> open(const std::string& path, Durability durability);

    // Writing side, one thread.
    ErrorOr<void> begin();
    ErrorOr<void> commit();
    void roll_back();
    ErrorOr<void> insert(const StoredEntry& entry, DWORD size);
    ErrorOr<std::vector<OldEntry>> oldest_entries(const std::string& log, int limit);
    ErrorOr<void> delete_through(const std::string& log, DWORD record);
    ErrorOr<std::vector<LogExtent>> extents();

    // Reading side, any thread.
    ErrorOr<std::vector<StoredEntry>> read(const std::string& log, DWORD from, ReadDirection direction,
                                           int limit);
    ErrorOr<LogCounts> counts(const std::string& log);

  private:
    EventStore(SqliteDatabase writer, SqliteDatabase reader)
        : m_writer(std::move(writer)), m_reader(std::move(reader)) {}
    ErrorOr<void> prepare_statements();

    SqliteDatabase m_writer;          // The group committer's link.
    SqliteStatement m_insert;         // Inserts one entry.
    SqliteStatement m_oldest;         // The oldest entries of a log.
    SqliteStatement m_delete_through; // Drops a log's entries up to a record number.
    std::mutex m_reader_mutex;        // One reader at a time on m_reader.
    SqliteDatabase m_reader;          // The readers' link; WAL lets it read beside the writer.
};

} // namespace ntsys::daemon
