#include "daemon/eventlog/wal_checkpointer.h"

#include "core/new_thread.h"

#include <pthread.h>

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<WalCheckpointer>> WalCheckpointer::try_create(SqliteDatabase link, sqlite3* writer) {
    std::unique_ptr<WalCheckpointer> checkpointer(new WalCheckpointer(std::move(link), writer));
    checkpointer->m_thread =
        TRY(new_thread("the event log's copying thread", [raw = checkpointer.get()] { raw->run(); }));
    // Replaces SQLite's own hook, which copied after every 1000 pages on the writer's thread.
    sqlite3_wal_hook(writer, &WalCheckpointer::committed, checkpointer.get());
    return checkpointer;
}

WalCheckpointer::~WalCheckpointer() {
    sqlite3_wal_autocheckpoint(m_writer, copy_pages);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

int WalCheckpointer::committed(void* self, sqlite3* db, const char* name, int pages) {
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    // The WAL started again from its beginning.
    if (pages < checkpointer->m_asked_at)
        checkpointer->m_asked_at = 0;
    if (pages >= writer_copy_pages) {
        // The thread copies while commits go on, so its copies never catch up with the last one.
        // Most pages are copied already, so this one is short.
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        checkpointer->m_asked_at = 0;
    } else if (pages - checkpointer->m_asked_at >= copy_pages) {
        checkpointer->m_asked_at = pages;
        std::lock_guard lock(checkpointer->m_mutex);
        checkpointer->m_wanted = true;
        checkpointer->m_wake.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::run() {
    pthread_setname_np(pthread_self(), "eventlog-copy");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_wanted || m_stopping; });
        if (m_stopping)
            return;
        m_wanted = false;
        lock.unlock();
        // Passive: never waits for the writer or a reader, and copies what they let it; a copy
        // that finds another under way (the writer's) gives way.
        sqlite3_wal_checkpoint_v2(m_link.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

} // namespace ntsys::daemon
