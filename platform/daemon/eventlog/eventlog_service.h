// The daemon's eventlog subsystem: state shared by every connection, and one session per connection.
#pragma once

#include "core/error.h"
#include "daemon/base/caller.h"
#include "daemon/base/disk_reserve.h"
#include "daemon/eventlog/eventlog_session.h"
#include "daemon/eventlog/stored_entry.h"

#include <ntsys/types.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ntsys::daemon {

class EventStore;
class RegistryService;
struct StoredEntry;
enum class WriterShare;
class GroupCommitter;
class LogSettings;
enum class Durability;

class EventLogService {
  public:
    // Opens ROOT/eventlog.db; its settings, sources and the computer name come from the registry.
    // Writes are refused while the disk reserve says the disk has no room.
    static ErrorOr<std::unique_ptr<EventLogService>>
    try_create(const std::string& root, RegistryService& registry, DiskReserve& disk_reserve);
    ~EventLogService();

    std::unique_ptr<EventLogSession> open_session(const Caller& caller);

    // Writes one entry for the daemon itself (the service control manager's own entries go into the
    // "System" log), from this computer; the log gives its record number and times. Returns once the
    // entry is committed; the result is its record number.
    ErrorOr<DWORD> write_entry(StoredEntry entry);

    // Waits until eventlog.db is open; why it could not be opened, if it could not.
    ErrorOr<void> opened();

    // Whether eventlog.db is open, so that nothing waits for it.
    bool is_open();
    // Whether calls can be carried out without waiting: the logs are open and commits need no
    // sync to disk, so that the event loop may write.
    bool answers_without_waiting();
    // Queues the entries (made by EventLogSession::entry_of) for the committer's next batch;
    // `done` gets their outcomes on the committer's thread.
    void write_async(std::vector<StoredEntry> entries, const std::vector<WriterShare>& shares,
                     std::function<void(std::vector<ErrorOr<DWORD>>)> done);

  private:
    friend class EventLogSession;
    EventLogService(RegistryService& registry, DiskReserve& disk_reserve);
    // Nobody needs the logs to reach the daemon, so they open beside the rest of its start.
    void open_store(const std::string& path, Durability durability);
    // The open store and its committer, once they are.
    ErrorOr<EventStore*> store();
    ErrorOr<GroupCommitter*> committer();

    RegistryService& m_registry;                 // For settings, sources and the computer name.
    DiskReserve& m_disk_reserve;                 // Whether the disk has room for writes.
    std::unique_ptr<LogSettings> m_settings;     // Where sources write and each log's limits.
    bool m_strict = false;                       // Every commit waits for its sync to disk.
    std::unique_ptr<EventStore> m_store;         // eventlog.db, once open.
    std::unique_ptr<GroupCommitter> m_committer; // Batches every write into group commits, once open.
    std::optional<Error> m_open_error;           // Why eventlog.db did not open; set before m_opening.
    std::latch m_opening{1};                     // Reaches zero once the store is open or failed to.
    std::thread m_opener;                        // Opens the store.
};

} // namespace ntsys::daemon
