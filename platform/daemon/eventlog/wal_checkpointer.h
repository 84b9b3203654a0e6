// Copies the event log's WAL back into its file on a thread of its own. The copy syncs what the
// commits wrote since the last one, which took about a quarter of every small commit when the
// writer did it itself; now commits go on meanwhile. The writer still copies now and then, since
// only a copy made between two of its commits lets the WAL start again from its beginning.
#pragma once

#include "daemon/base/sqlite_db.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ntsys::daemon {

class WalCheckpointer {
  public:
    // link: a connection of its own to the writer's file, with the same durability. The writer's
    // own copying is switched off until the checkpointer goes.
    static ErrorOr<std::unique_ptr<WalCheckpointer>> try_create(SqliteDatabase link, sqlite3* writer);
    // Lets a copy under way finish, then gives copying back to the writer.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Pages of WAL after which the thread copies, and after which the writer copies itself.
    static constexpr int copy_pages = 1000;
    static constexpr int writer_copy_pages = 4 * copy_pages;

  private:
    WalCheckpointer(SqliteDatabase link, sqlite3* writer) : m_link(std::move(link)), m_writer(writer) {}

    // The writer's hook after each commit, with the WAL's length in pages.
    static int committed(void* self, sqlite3* db, const char* name, int pages);
    void run();

    SqliteDatabase m_link;          // The thread's connection.
    sqlite3* m_writer;              // The writer's, whose commits are followed.
    int m_asked_at = 0;             // WAL length at the last request; the writer's.
    std::mutex m_mutex;             // Guards m_wanted and m_stopping.
    std::condition_variable m_wake; // Signals a request or the end.
    bool m_wanted = false;          // A copy was asked for.
    bool m_stopping = false;        // The thread should end.
    std::thread m_thread;           // Runs run().
};

} // namespace ntsys::daemon
