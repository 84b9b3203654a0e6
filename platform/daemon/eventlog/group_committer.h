// Writes entries in group commits: callers queue their entry and wait; one thread takes whatever
// has queued, writes it in one transaction, and then wakes every caller of that batch. Many
// writers so share one commit instead of each paying for its own.
#pragma once

#include "event_store.h"
#include "log_settings.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ntsys::daemon {

class GroupCommitter {
  public:
    // Finds where each log stands, then starts the committer thread.
    static ErrorOr<std::unique_ptr<GroupCommitter>> try_create(EventStore& store, LogSettings& settings);
    // Commits what is queued, then stops the thread.
    ~GroupCommitter();

    // Returns once the entry is committed, with its record number; the entry's log, source and
    // fields must be valid. ERROR_LOG_FILE_FULL when the log is full and nothing may be overwritten.
    ErrorOr<DWORD> write(StoredEntry entry);

  private:
    // Lets one waiting thread go. The waiter sleeps in the kernel at once: spinning or yielding
    // first, as a semaphore may, only hands the processor to others on a busy computer (measured).
    class Wakeup {
      public:
        void wait();
        void signal();

      private:
        std::atomic<std::uint32_t> m_signalled{0};
    };
    struct Pending {
        explicit Pending(StoredEntry written) : entry(std::move(written)) {}
        StoredEntry entry;                                   // What to write; gets its record number.
        std::thread::id writer = std::this_thread::get_id(); // The connection's thread that waits.
        DWORD error = 0;                                     // The outcome, a Win32 code.
        Wakeup committed; // Signalled when the caller may go; wakes only that caller.
    };
    using LogState = LogCounts;
    using LogStates = std::map<std::string, LogState>;

    GroupCommitter(EventStore& store, LogSettings& settings) : m_store(store), m_settings(settings) {}
    void run();
    void gather(std::unique_lock<std::mutex>& lock);
    void learn_writers(const std::vector<Pending*>& batch, size_t previous_size);
    void commit_batch(const std::vector<Pending*>& batch);
    ErrorOr<DWORD> place(StoredEntry& entry, std::map<std::string, std::string>& touched);
    ErrorOr<DWORD> make_room(const std::string& log, LogState& state, DWORD size);

    EventStore& m_store;            // Where the entries go.
    LogSettings& m_settings;        // Each log's limits.
    LogStates m_logs;               // Where each log stands, by lower-case name; committer thread only.
    std::mutex m_mutex;             // Guards m_queue, m_idle and m_stopping.
    std::condition_variable m_work; // Signals the committer that entries wait or it should stop.
    std::vector<Pending*> m_queue;  // Entries waiting for the next batch.
    bool m_idle = false;            // The committer waits for work and wants a signal.
    size_t m_wanted = 1;            // Entries the committer waits for before it commits early.
    std::vector<std::thread::id> m_recent_writers; // Of the last two batches; committer thread only.
    bool m_stopping = false;                       // Set when the committer should end after the queue.
    std::uint64_t m_batches = 0;                   // Commits made; committer thread only.
    std::uint64_t m_entries = 0;                   // Entries they held; committer thread only.
    std::thread m_thread;                          // Runs run().
};

} // namespace ntsys::daemon
