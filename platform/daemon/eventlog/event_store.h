// The event logs on disk: one SQLite file (WAL) holding every log's entries, and a row per log
// with its counts, written in the same transactions as the entries. The writing side is used by
// one thread only (the group committer); reads come from any thread, each over a link of its own.
#pragma once

#include "daemon/base/sqlite_db.h"
#include "daemon/eventlog/log_counts.h"
#include "daemon/eventlog/parked_watches.h"
#include "daemon/eventlog/reader_links.h"
#include "daemon/eventlog/stored_entry.h"
#include "daemon/eventlog/wal_checkpointer.h"

#include <chrono>
#include <map>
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
    uid_t user = 0;
};

// Which entries a read returns; each field left empty takes every entry.
struct ReadFilter {
    std::optional<std::string> source; // Compared without case.
    std::optional<WORD> type;
    std::optional<DWORD> event_id;
    std::optional<DWORD> written_from; // Seconds since 1970, inclusive, on the written time.
    std::optional<DWORD> written_to;   // Inclusive.
    std::optional<WORD> types;         // A mask of types; the information bit also takes type 0.
    std::optional<WORD> category;
    std::optional<uid_t> user;
    std::optional<std::string> computer; // Compared without case.
};

// What a clear dropped, and the oldest record left (0 when none).
struct ClearedRange {
    DWORD count = 0;
    std::uint64_t bytes = 0;
    DWORD next_oldest = 0;
};

class EventStore {
  public:
    static ErrorOr<std::unique_ptr<EventStore>> open(const std::string& path, Durability durability);
    ~EventStore();

    // Writing side, one thread. Counts saved in a transaction are seen by readers once it commits.
    ErrorOr<void> begin();
    ErrorOr<void> commit();
    void roll_back();
    ErrorOr<void> insert(const StoredEntry& entry, DWORD size);
    ErrorOr<std::vector<OldEntry>> oldest_entries(const std::string& log, int limit);
    ErrorOr<void> delete_through(const std::string& log, DWORD record);
    // Drops the log's entries up to the record, counting them first, for a clear.
    ErrorOr<ClearedRange> clear_through(const std::string& log, DWORD record);
    // The same for one user's entries alone.
    ErrorOr<std::vector<OldEntry>> oldest_entries_of(const std::string& log, uid_t user, int limit);
    ErrorOr<void> delete_through_of(const std::string& log, uid_t user, DWORD record);
    // Bytes of the user's records in the log, as the open transaction sees them.
    ErrorOr<std::uint64_t> bytes_of(const std::string& log, uid_t user);
    // The log's oldest record number, 0 when it is empty.
    ErrorOr<DWORD> first_record(const std::string& log);
    ErrorOr<void> save_counts(const std::string& log, const LogCounts& counts);
    // Every log's counts as last committed, by lower-case name.
    std::map<std::string, LogCounts> all_counts();

    // Reading side, any thread.
    ErrorOr<std::vector<StoredEntry>> read(const std::string& log, DWORD from, ReadDirection direction,
                                           int limit, const ReadFilter& filter = {});
    LogCounts counts(const std::string& log);
    // Parks the answer until a commit leaves the log's oldest or newest record other than given;
    // the commit's thread then calls it once with the log's counts. 0 when the log stands
    // elsewhere already: the caller answers at once.
    std::uint64_t park_until_change(const std::string& log, DWORD newest, DWORD oldest,
                                    ParkedWatches::Answer answer);
    // Takes a parked watch back unanswered; false when its answer has been (or is being) given.
    bool unpark(std::uint64_t ticket);

  private:
    EventStore(SqliteDatabase writer, ReaderLinks::Opener open_reader, size_t idle_readers, size_t readers)
        : m_writer(std::move(writer)), m_readers(std::move(open_reader), idle_readers, readers) {}
    ErrorOr<void> prepare_statements();
    ErrorOr<void> load_counts();

    SqliteDatabase m_writer;                         // The group committer's link.
    SqliteStatement m_begin;                         // Begins a write transaction.
    SqliteStatement m_commit;                        // Commits it.
    SqliteStatement m_insert;                        // Inserts one entry.
    SqliteStatement m_oldest;                        // The oldest entries of a log.
    SqliteStatement m_delete_through;                // Drops a log's entries up to a record number.
    SqliteStatement m_save_counts;                   // Writes a log's row of counts.
    SqliteStatement m_user_oldest;                   // The oldest entries of one user in a log.
    SqliteStatement m_user_delete_through;           // Drops one user's entries up to a record number.
    SqliteStatement m_user_bytes;                    // Bytes of one user's records in a log.
    SqliteStatement m_first_record;                  // The lowest record number of a log.
    ReaderLinks m_readers;                           // Links for reading, one per reading thread at a time.
    std::mutex m_counts_mutex;                       // Guards m_counts and m_parked.
    std::map<std::string, LogCounts> m_counts;       // Committed counts by lower-case log name.
    ParkedWatches m_parked;                          // Watches waiting for a commit to move their log.
    std::map<std::string, LogCounts> m_staged;       // Saved in the open transaction; writer only.
    std::unique_ptr<WalCheckpointer> m_checkpointer; // Copies the writer's WAL back.
};

} // namespace ntsys::daemon
