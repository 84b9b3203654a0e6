// Writes entries in group commits: callers queue their entry and wait; one thread takes whatever
// has queued, writes it in one transaction, and then wakes the callers of that batch (a few
// itself, and each of those two more). Many writers so share one commit instead of each paying for
// its own.
#pragma once

#include "daemon/base/disk_reserve.h"
#include "daemon/eventlog/event_store.h"
#include "daemon/eventlog/log_settings.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

namespace ntsys::daemon {

// How much of a log a writer's entries may take: an administrator's all of it, an ordinary user's
// their share (LogLimits), beyond which their own oldest entries go first.
enum class WriterShare { WholeLog, UserShare };

class GroupCommitter {
  public:
    // Finds where each log stands, then starts the committer thread.
    static ErrorOr<std::unique_ptr<GroupCommitter>> try_create(EventStore& store, LogSettings& settings,
                                                               DiskReserve& disk_reserve);
    // Commits what is queued, then stops the thread.
    ~GroupCommitter();

    // Returns once the entry is committed, with its record number; the entry's log, source and
    // fields must be valid. ERROR_LOG_FILE_FULL when the log is full and nothing may be overwritten.
    ErrorOr<DWORD> write(StoredEntry entry, WriterShare share = WriterShare::WholeLog);
    // Drops the log's entries up to the record in the order of the writes around it, and returns
    // how many went; the log's next record number stays.
    ErrorOr<DWORD> clear(const std::string& log, DWORD through);
    // Queues the entries (an event loop's writes of one round) without waiting; the committer
    // writes them in its next batch, with whatever else queued, and then calls `done` on its own
    // thread with each entry's outcome in order.
    using Done = std::function<void(std::vector<ErrorOr<DWORD>> outcomes)>;
    void write_async(std::vector<StoredEntry> entries, const std::vector<WriterShare>& shares, Done done);

  private:
    struct Group;
    struct Pending {
        StoredEntry entry;                         // What to write; gets its record number.
        WriterShare share = WriterShare::WholeLog; // What of the log the writer's entries may take.
        DWORD error = 0;                           // The outcome, a Win32 code.
        std::binary_semaphore committed{0};        // Released when the caller may go; wakes only that caller.
        Pending* wakes[2] = {};                    // Callers of the same batch this one wakes once woken.
        std::optional<DWORD> clear_through;        // Set for a clear of entry.log up to it, not a write.
        DWORD cleared = 0;                         // Entries the clear dropped.
        Group* group = nullptr;                    // The loop's group it belongs to, or null: a caller waits.
    };
    // Entries an event loop queued together, and who learns their outcomes.
    struct Group {
        std::vector<std::unique_ptr<Pending>> pendings;
        Done done;
    };
    struct LogState : LogCounts {
        std::map<uid_t, std::uint64_t> user_bytes; // Bytes of a user's records, once that user is bounded.
        bool full_reported = false;                // The System log was told the log is full.
    };
    using LogStates = std::map<std::string, LogState>;

    GroupCommitter(EventStore& store, LogSettings& settings, DiskReserve& disk_reserve)
        : m_store(store), m_settings(settings), m_disk_reserve(disk_reserve) {}
    void run();
    // Under m_commit_mutex.
    void commit_batch(const std::vector<Pending*>& batch);
    // Wakes the batch's callers without waking each from this thread.
    static void release(const std::vector<Pending*>& batch);
    static std::vector<Group*> groups_of(const std::vector<Pending*>& batch);
    // Tells the loops' groups their outcomes.
    void finish_groups(const std::vector<Group*>& groups);
    static void finish(Group& group);
    // Commits the group on the calling thread when no other write is queued or under way.
    bool commit_here_if_alone(Group& group);
    ErrorOr<DWORD> place(StoredEntry& entry, WriterShare share, std::map<std::string, std::string>& touched);
    ErrorOr<DWORD> clear_log(Pending& pending, std::map<std::string, std::string>& touched);
    // Queues the call and waits until its batch is committed.
    void queue_and_wait(Pending& pending);
    ErrorOr<DWORD> make_room(const std::string& log, LogState& state, const LogLimits& limits, DWORD size);
    // Drops the user's own oldest entries until the entry fits their share.
    ErrorOr<DWORD> make_room_in_share(const std::string& log, LogState& state, const LogLimits& limits,
                                      uid_t user, DWORD size);
    // The EventLog source's System entry that the log refuses entries, once until it takes one again.
    ErrorOr<void> report_full(const StoredEntry& refused, LogState& state,
                              std::map<std::string, std::string>& touched);

    EventStore& m_store;            // Where the entries go.
    LogSettings& m_settings;        // Each log's limits.
    DiskReserve& m_disk_reserve;    // Whether the disk has room for writes.
    std::mutex m_commit_mutex;      // Held while a batch commits: one writer on the store at a time.
    LogStates m_logs;               // Where each log stands, by lower-case name; under m_commit_mutex.
    std::mutex m_mutex;             // Guards the queues, m_idle and m_stopping.
    std::condition_variable m_work; // Signals the committer that entries wait or it should stop.
    std::vector<Pending*> m_queue;  // Entries waiting for the next batch.
    std::vector<std::shared_ptr<Group>> m_groups; // The loops' groups queued and not yet done.
    bool m_idle = false;                          // The committer waits for work and wants a signal.
    bool m_stopping = false;                      // Set when the committer should end after the queue.
    std::uint64_t m_batches = 0;                  // Commits made; under m_commit_mutex.
    std::uint64_t m_entries = 0;                  // Entries they held; under m_commit_mutex.
    std::thread m_thread;                         // Runs run().
};

} // namespace ntsys::daemon
