// A number of places that callers take in turn: one that waits sleeps until a place is given
// back, and only one waiter is woken for each, however many wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ntsys::daemon {

class CallSlots {
  public:
    explicit CallSlots(std::ptrdiff_t count) : m_free(count) {}

    void acquire() {
        std::unique_lock lock(m_mutex);
        m_given_back.wait(lock, [&] { return m_free > 0; });
        --m_free;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            ++m_free;
        }
        m_given_back.notify_one();
    }

  private:
    std::mutex m_mutex;                   // Guards the count.
    std::condition_variable m_given_back; // Signalled once for each place given back.
    std::ptrdiff_t m_free;                // Places not taken.
};

} // namespace ntsys::daemon
