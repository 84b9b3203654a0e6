// A readers-writer lock that lets a waiting writer in before any reader that comes after it. The
// standard shared mutex lets new readers in while a writer waits, so a steady stream of readers
// could hold off every write for as long as it lasts. A writer waits for the readers inside by
// spinning first, since they leave within microseconds and putting the writer to sleep would cost
// it a wake-up on a busy machine. Not recursive: a reader must not lock it again.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace ntsys::daemon {

class WriterFirstMutex {
  public:
    void lock_shared() {
        for (;;) {
            m_writer.wait(true);
            m_readers.fetch_add(1);
            if (!m_writer.load())
                return;
            leave_as_reader();
        }
    }
    bool try_lock_shared() {
        if (m_writer.load())
            return false;
        m_readers.fetch_add(1);
        if (!m_writer.load())
            return true;
        leave_as_reader();
        return false;
    }
    void unlock_shared() { leave_as_reader(); }

    void lock() {
        m_writers.lock();
        m_writer.store(true);
        for (int spins = 0; m_readers.load() != 0; ++spins) {
            if (spins < spin_limit)
                continue;
            int inside = m_readers.load();
            if (inside != 0)
                m_readers.wait(inside);
        }
    }
    bool try_lock() {
        if (!m_writers.try_lock())
            return false;
        m_writer.store(true);
        if (m_readers.load() == 0)
            return true;
        unlock();
        return false;
    }
    void unlock() {
        m_writer.store(false);
        m_writer.notify_all();
        m_writers.unlock();
    }

  private:
    static constexpr int spin_limit = 4000; // About 10 µs.

    void leave_as_reader() {
        if (m_readers.fetch_sub(1) == 1 && m_writer.load())
            m_readers.notify_all();
    }

    std::atomic<int> m_readers{0};     // Readers inside, or about to look whether they may be.
    std::atomic<bool> m_writer{false}; // A writer holds the lock or waits for the readers to leave.
    std::mutex m_writers;              // One writer at a time.
};

} // namespace ntsys::daemon
