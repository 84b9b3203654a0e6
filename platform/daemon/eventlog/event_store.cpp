/*
 * Keeps event log entries in one SQLite file, with one writer connection for changes and a pool of
 * readers for filtered reads. A change runs begin(), then inserts, deletes and save_counts(), then
 * commit() or roll_back(). Saved counts wait in m_staged and reach m_counts only after the commit
 * succeeds, so counts() does not run ahead of the file. m_counts_mutex guards m_counts and the
 * parked watches, which commit() answers when their log has moved. The writer's statements and
 * m_staged have no lock here, so callers must keep changes from overlapping.
 */
#include "daemon/eventlog/event_store.h"

#include "daemon/eventlog/event_schema.h"

#include <ntsys/eventlog.h>

#include <unistd.h>

#include <algorithm>

namespace ntsys::daemon {

namespace {

// The order is a contract: entry_from_row() reads these columns by position, and insert() binds
// its values in the same order with size added as the thirteenth.
constexpr const char* entry_columns = "log, record, time_generated, time_written, event_id, type, category, "
                                      "strings, data, source, computer, user";

// Like the writer's (event_schema.h), each reader's page cache stays small.
constexpr const char* reader_cache = "PRAGMA cache_size=-256";
constexpr size_t idle_readers = 4;
constexpr size_t max_readers = 16;

// Gives the key for counts and watches, so that System and SYSTEM meet in one entry as they do in
// the NOCASE columns. The lambda takes unsigned char because tolower is undefined for negative
// values other than EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The statement must stand on a row selected with entry_columns. SQLite hands back 64-bit
// integers, which are narrowed here to the widths the entry uses.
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

// In WAL mode NORMAL syncs only at checkpoints: a commit is in the OS's hands, which a crash of
// the daemon does not lose; FULL also syncs every commit, which a loss of power does not lose.
const char* synchronous(Durability durability) {
    return durability == Durability::SurvivesPowerLoss ? "PRAGMA synchronous=FULL"
                                                       : "PRAGMA synchronous=NORMAL";
}

// The journal mode is a property of the file, but synchronous and cache_size belong to the
// connection, so each new link has to set them again.
ErrorOr<SqliteDatabase> open_link(const std::string& path, Durability durability, const char* cache) {
    SqliteDatabase db = TRY(SqliteDatabase::open(path));
    TRY(db.execute("PRAGMA journal_mode=WAL"));
    TRY(db.execute(synchronous(durability)));
    TRY(db.execute(cache));
    return db;
}

// Asked separately because counts_schema also fills its table from the entries, which must happen
// only when the table is missing.
ErrorOr<bool> has_table(SqliteDatabase& db, const char* name) {
    SqliteStatement query = TRY(db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.bind(1, std::string_view(name));
    return TRY(query.step());
}

// Parameters of a read: ?1 log, ?2 first record, ?3 limit, ?4 source, ?5 type, ?6 event id, ?7
// and ?8 the written times, ?9 category, ?10 user, ?11 computer. Each condition of the filter, on
// its own, and all of them together.
struct Conditions {
    // Each of these can stand alone after the record range, for a check of its own. The joined
    // text begins with " AND ", so it can be appended as it is, and it is empty when no filter is
    // set.
    std::vector<std::string> each;
    std::string all;
};

// The types of a mask as a list of numbers, so that the type index serves it; the mask is ours to
// spell out, never text from the caller.
std::string types_condition(WORD mask) {
    // A mask of errors and warnings gives "type IN (1,2)"; information alone gives "type IN
    // (4,0)".
    std::string list;
    for (WORD type : {EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE,
                      EVENTLOG_AUDIT_SUCCESS, EVENTLOG_AUDIT_FAILURE}) {
        if (mask & type)
            list += (list.empty() ? "" : ",") + std::to_string(type);
    }
    // EVENTLOG_SUCCESS is zero, so no bit of a mask can ask for it and it is matched along with
    // information. The comma needs no check, since the loop has already added the information
    // type.
    if (mask & EVENTLOG_INFORMATION_TYPE)
        list += "," + std::to_string(EVENTLOG_SUCCESS);
    // A mask without a known bit must match nothing, so it becomes a condition that is false for
    // every row.
    return list.empty() ? "0 = 1" : "type IN (" + list + ")";
}

// Values have fixed parameter numbers, so the SQL text varies with which filters are set but not
// with their values, except for the types mask, which is spelled out in it. The two forms of a
// condition differ only for the written times.
Conditions conditions_of(const ReadFilter& filter, bool for_main_query) {
    Conditions conditions;
    auto add = [&](bool present, const char* alone, const char* together) {
        if (!present)
            return;
        conditions.each.push_back(alone);
        conditions.all += std::string(" AND ") + (for_main_query ? together : alone);
    };
    add(filter.source.has_value(), "source = ?4 COLLATE NOCASE", "source = ?4 COLLATE NOCASE");
    add(filter.type.has_value(), "type = ?5", "type = ?5");
    add(filter.event_id.has_value(), "event_id = ?6", "event_id = ?6");
    // The time index serves the check for any entry in range; the main query walks by record, so
    // the time is only tested on the rows it meets ("+" keeps the planner off that index).
    add(filter.written_from.has_value(), "time_written >= ?7", "+time_written >= ?7");
    add(filter.written_to.has_value(), "time_written <= ?8", "+time_written <= ?8");
    // Kept in a local so that the pointer stays valid until add() has copied the text. Without a
    // mask the string is empty and add() ignores it.
    std::string types = filter.types ? types_condition(*filter.types) : "";
    add(filter.types.has_value(), types.c_str(), types.c_str());
    add(filter.category.has_value(), "category = ?9", "category = ?9");
    add(filter.user.has_value(), "user = ?10", "user = ?10");
    add(filter.computer.has_value(), "computer = ?11 COLLATE NOCASE", "computer = ?11 COLLATE NOCASE");
    return conditions;
}

// The numbers here must match the ones in conditions_of(). A filter that is not set is left
// unbound, as no condition mentions it.
void bind_read(SqliteStatement& statement, const std::string& log, DWORD from, int limit,
               const ReadFilter& filter) {
    statement.bind(1, log).bind(2, from).bind(3, limit);
    if (filter.source)
        statement.bind(4, *filter.source);
    if (filter.type)
        statement.bind(5, *filter.type);
    if (filter.event_id)
        statement.bind(6, *filter.event_id);
    if (filter.written_from)
        statement.bind(7, *filter.written_from);
    if (filter.written_to)
        statement.bind(8, *filter.written_to);
    if (filter.category)
        statement.bind(9, *filter.category);
    if (filter.user)
        statement.bind(10, static_cast<std::int64_t>(*filter.user));
    if (filter.computer)
        statement.bind(11, *filter.computer);
}

} // namespace

// The steps depend on their order: SQLite changes neither the journal mode to WAL nor the
// synchronous level inside a transaction, so those stand outside it. The tables must exist before
// prepare_statements() compiles against them and load_counts() reads them.
ErrorOr<std::unique_ptr<EventStore>> EventStore::open(const std::string& path, Durability durability) {
    bool fresh = ::access(path.c_str(), F_OK) != 0;
    SqliteDatabase writer = TRY(SqliteDatabase::open(path));
    // A new file has nothing to lose yet: it is made without waiting for the disk, which would be
    // most of a first start.
    if (fresh)
        TRY(writer.execute("PRAGMA synchronous=OFF"));
    TRY(writer.execute("PRAGMA journal_mode=WAL"));
    TRY(writer.execute(writer_cache));
    // IMMEDIATE takes the write lock at once, so another connection cannot create the logs table
    // between the check for it and its creation.
    TRY(writer.execute("BEGIN IMMEDIATE"));
    TRY(writer.execute(schema));
    // A file from before the counts were kept gets them counted once.
    if (!TRY(has_table(writer, "logs")))
        TRY(writer.execute(counts_schema));
    TRY(writer.execute("COMMIT"));
    // Ends the unsynced mode of a new file before the first entries are written.
    TRY(writer.execute(synchronous(durability)));
    // The path is captured by value because readers may be opened after open() has returned, when
    // the caller's string can be gone.
    auto open_reader = [path, durability] { return open_link(path, durability, reader_cache); };
    std::unique_ptr<EventStore> store(
        new EventStore(std::move(writer), open_reader, idle_readers, max_readers));
    TRY(store->prepare_statements());
    TRY(store->load_counts());
    auto copier = TRY(open_link(path, durability, reader_cache));
    store->m_checkpointer = TRY(WalCheckpointer::try_create(std::move(copier), store->m_writer.get()));
    return store;
}

// The checkpointer was given the writer's raw handle, so it is destroyed here, ahead of the
// members, whatever order they are declared in.
EventStore::~EventStore() {
    // The writer copies what is left when it closes.
    m_checkpointer.reset();
}

ErrorOr<void> EventStore::prepare_statements() {
    // Prepared once, since a commit of a few entries is short enough for parsing these to show.
    m_begin = TRY(m_writer.prepare("BEGIN IMMEDIATE"));
    m_commit = TRY(m_writer.prepare("COMMIT"));
    m_insert = TRY(m_writer.prepare(std::string("INSERT INTO entries(") + entry_columns +
                                    ", size) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    // The primary key (log, record) already gives this order, so the walk can stop at the limit
    // without a sort. For one user's entries the index entries_by_user does the same.
    m_oldest = TRY(m_writer.prepare(
        "SELECT record, size, time_written, user FROM entries WHERE log = ? ORDER BY record LIMIT ?"));
    m_delete_through = TRY(m_writer.prepare("DELETE FROM entries WHERE log = ? AND record <= ?"));
    m_user_oldest = TRY(m_writer.prepare("SELECT record, size, time_written, user FROM entries WHERE log = ? "
                                         "AND user = ? ORDER BY record LIMIT ?"));
    m_user_delete_through =
        TRY(m_writer.prepare("DELETE FROM entries WHERE log = ? AND user = ? AND record <= ?"));
    m_user_bytes = TRY(m_writer.prepare("SELECT SUM(size) FROM entries WHERE log = ? AND user = ?"));
    m_first_record = TRY(m_writer.prepare("SELECT MIN(record) FROM entries WHERE log = ?"));
    m_save_counts = TRY(m_writer.prepare(save_counts_statement));
    return {};
}

// Fills the map from the saved rows once at opening; from then on counts are answered from memory
// and only commit() changes them.
ErrorOr<void> EventStore::load_counts() {
    SqliteStatement query = TRY(m_writer.prepare("SELECT log, count, oldest, newest, total FROM logs"));
    std::lock_guard lock(m_counts_mutex);
    while (TRY(query.step())) {
        m_counts[lower(query.column_bytes(0))] = {
            static_cast<DWORD>(query.column_int(1)), static_cast<DWORD>(query.column_int(2)),
            static_cast<DWORD>(query.column_int(3)), static_cast<std::uint64_t>(query.column_int(4))};
    }
    return {};
}

ErrorOr<void> EventStore::begin() {
    // A commit that failed leaves its staged counts behind; they must not be published with the
    // next transaction.
    m_staged.clear();
    return m_begin.run();
}

// If COMMIT fails this returns at once: m_counts stays as it was, no watch is answered, and the
// caller still has roll_back() to call.
ErrorOr<void> EventStore::commit() {
    TRY(m_commit.run());
    std::vector<ParkedWatches::Due> due;
    {
        // The counts change and the moved watches are collected under one lock. A watch arriving
        // in park_until_change() therefore either sees the new counts or is parked in time to be
        // found here.
        std::lock_guard lock(m_counts_mutex);
        for (auto& [log, counts] : m_staged) {
            m_counts[log] = counts;
            m_parked.take_moved(log, counts, due);
        }
    }
    m_staged.clear();
    // Outside the lock: an answer hands its reply to its connection's loop, and dropping it may
    // let the connection go.
    for (auto& watch : due)
        watch.answer(watch.counts);
    return {};
}

// The result of ROLLBACK is dropped because after some errors SQLite has already ended the
// transaction, and the statement then reports that none is active.
void EventStore::roll_back() {
    m_staged.clear();
    (void)m_writer.execute("ROLLBACK");
}

// Only the row is written. The caller must also pass the new totals to save_counts() in the same
// transaction, or the counts drift from the entries.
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

namespace {

// Copies the rows out and resets the query on both ways out, since SQLite refuses new bindings on
// a statement that was stepped and not reset. The error is held in row, so the reset does not lose
// it.
ErrorOr<std::vector<OldEntry>> old_entries_of(SqliteStatement& query) {
    std::vector<OldEntry> entries;
    for (;;) {
        auto row = query.step();
        if (row.is_error()) {
            query.reset();
            return row.error();
        }
        if (!row.value())
            break;
        entries.push_back({static_cast<DWORD>(query.column_int(0)), static_cast<DWORD>(query.column_int(1)),
                           static_cast<DWORD>(query.column_int(2)), static_cast<uid_t>(query.column_int(3))});
    }
    query.reset();
    return entries;
}

// The one number a query gives, 0 for none.
ErrorOr<std::int64_t> single_number(SqliteStatement& query) {
    auto row = query.step();
    // SUM and MIN over no rows still give a row, holding NULL, which SQLite reads as the integer
    // 0; an empty log and a user without entries therefore both give 0.
    std::int64_t number = !row.is_error() && row.value() ? query.column_int(0) : 0;
    query.reset();
    if (row.is_error())
        return row.error();
    return number;
}

} // namespace

ErrorOr<std::vector<OldEntry>> EventStore::oldest_entries(const std::string& log, int limit) {
    m_oldest.bind(1, log).bind(2, limit);
    return old_entries_of(m_oldest);
}

ErrorOr<std::vector<OldEntry>> EventStore::oldest_entries_of(const std::string& log, uid_t user, int limit) {
    m_user_oldest.bind(1, log).bind(2, user).bind(3, limit);
    return old_entries_of(m_user_oldest);
}

// The record given is deleted too. Counts are not adjusted here.
ErrorOr<void> EventStore::delete_through(const std::string& log, DWORD record) {
    m_delete_through.bind(1, log).bind(2, record);
    return m_delete_through.run();
}

// The tally has to come before the delete and the search for the next record after it. With
// records 1 to 10 and record 4, count is 4 and next_oldest is 5. When nothing is left, next_oldest
// keeps its initial value. Inside a transaction the three steps stand or fall together.
ErrorOr<ClearedRange> EventStore::clear_through(const std::string& log, DWORD record) {
    ClearedRange cleared;
    SqliteStatement tally = TRY(m_writer.prepare(
        "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM entries WHERE log = ?1 AND record <= ?2"));
    tally.bind(1, log).bind(2, record);
    if (TRY(tally.step())) {
        cleared.count = static_cast<DWORD>(tally.column_int(0));
        cleared.bytes = static_cast<std::uint64_t>(tally.column_int(1));
    }
    TRY(delete_through(log, record));
    SqliteStatement next =
        TRY(m_writer.prepare("SELECT record FROM entries WHERE log = ?1 ORDER BY record LIMIT 1"));
    next.bind(1, log);
    if (TRY(next.step()))
        cleared.next_oldest = static_cast<DWORD>(next.column_int(0));
    return cleared;
}

// Entries of other users in the range stay, so the log can have gaps in its record numbers
// afterwards, and its oldest record need not change.
ErrorOr<void> EventStore::delete_through_of(const std::string& log, uid_t user, DWORD record) {
    m_user_delete_through.bind(1, log).bind(2, user).bind(3, record);
    return m_user_delete_through.run();
}

ErrorOr<std::uint64_t> EventStore::bytes_of(const std::string& log, uid_t user) {
    m_user_bytes.bind(1, log).bind(2, user);
    return static_cast<std::uint64_t>(TRY(single_number(m_user_bytes)));
}

ErrorOr<DWORD> EventStore::first_record(const std::string& log) {
    m_first_record.bind(1, log);
    return static_cast<DWORD>(TRY(single_number(m_first_record)));
}

// The row goes into the open transaction, and the staged copy is made only if that write
// succeeded. Saving twice for one log before the commit leaves the later counts.
ErrorOr<void> EventStore::save_counts(const std::string& log, const LogCounts& counts) {
    m_save_counts.bind(1, log).bind(2, counts.count).bind(3, counts.oldest).bind(4, counts.newest);
    m_save_counts.bind(5, static_cast<std::int64_t>(counts.total));
    TRY(m_save_counts.run());
    m_staged[lower(log)] = counts;
    return {};
}

// Returns a copy, so the caller can walk it without holding the lock.
std::map<std::string, LogCounts> EventStore::all_counts() {
    std::lock_guard lock(m_counts_mutex);
    return m_counts;
}

// A log with no counts yet gives a default LogCounts instead of an error.
LogCounts EventStore::counts(const std::string& log) {
    std::lock_guard lock(m_counts_mutex);
    auto found = m_counts.find(lower(log));
    return found == m_counts.end() ? LogCounts{} : found->second;
}

// The caller passes the newest and oldest records it last saw. If they no longer match, the change
// has already happened and 0 says that nothing was parked, so the caller does not wait for it.
// Otherwise the ticket returned is what unpark() takes.
std::uint64_t EventStore::park_until_change(const std::string& log, DWORD newest, DWORD oldest,
                                            ParkedWatches::Answer answer) {
    std::string key = lower(log);
    std::lock_guard lock(m_counts_mutex);
    auto found = m_counts.find(key);
    LogCounts now = found == m_counts.end() ? LogCounts{} : found->second;
    if (now.newest != newest || now.oldest != oldest)
        return 0;
    return m_parked.park(key, newest, oldest, std::move(answer));
}

// Takes the answer back without calling it, and tells whether there was one to take. This and
// commit() reach m_parked under the same mutex, so they cannot work on one watch at the same time.
bool EventStore::unpark(std::uint64_t ticket) {
    ParkedWatches::Answer answer;
    {
        std::lock_guard lock(m_counts_mutex);
        answer = m_parked.take(ticket);
    }
    // Dropped outside the lock, for the same reason as in commit().
    return static_cast<bool>(answer);
}

// The starting record is included in both directions. With records 1 to 10, no filter, from 7 and
// limit 3, forwards gives 7, 8, 9 and backwards gives 7, 6, 5.
ErrorOr<std::vector<StoredEntry>> EventStore::read(const std::string& log, DWORD from,
                                                   ReadDirection direction, int limit,
                                                   const ReadFilter& filter) {
    bool forwards = direction == ReadDirection::Forwards;
    std::string range = forwards ? "log = ?1 AND record >= ?2" : "log = ?1 AND record <= ?2";
    // A link apart from the writer sees only what has been committed.
    auto link = TRY(m_readers.borrow());
    // Any one condition that no entry left meets ends the read at once, whichever index the main
    // query walks; each check is one index lookup.
    for (const std::string& condition : conditions_of(filter, false).each) {
        // Passing all the checks does not promise a result: one entry may have the source asked
        // for and another the type, with none having both. The main query still decides.
        SqliteStatement* any =
            TRY(link.statement("SELECT 1 FROM entries WHERE " + range + " AND " + condition + " LIMIT 1"));
        bind_read(*any, log, from, limit, filter);
        if (!TRY(any->step()))
            return std::vector<StoredEntry>{};
    }
    // Both orders follow the (log, record) key, so a backwards read starts at the given record and
    // walks down to older ones.
    SqliteStatement* query =
        TRY(link.statement(std::string("SELECT ") + entry_columns + " FROM entries WHERE " + range +
                           conditions_of(filter, true).all +
                           (forwards ? " ORDER BY record LIMIT ?3" : " ORDER BY record DESC LIMIT ?3")));
    bind_read(*query, log, from, limit, filter);
    std::vector<StoredEntry> entries;
    while (TRY(query->step()))
        entries.push_back(entry_from_row(*query));
    return entries;
}

} // namespace ntsys::daemon
