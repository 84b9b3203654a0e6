/*
 * Runs submitted tasks on threads started on demand. submit() queues a task under m_mutex, then
 * wakes an idle thread, starts a new one, or at the limit leaves it to the busy ones. run() loops
 * on each thread, taking tasks oldest first.
 */
#include "daemon/base/work_pool.h"

#include "core/log.h"
#include "core/new_thread.h"

#include <pthread.h>

namespace ntsys::daemon {

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void WorkPool::submit(Task work, const Task& refused) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(work));
    if (m_idle > 0) {
        lock.unlock();
        m_wake.notify_one();
        return;
    }
    if (m_threads.size() >= m_max_threads)
        return;
    // The new thread blocks on m_mutex in run() until submit() lets go, so it finds m_threads
    // already updated.
    auto thread = new_thread("a pool thread", [this] { run(); });
    if (thread.is_error()) {
        log::limited_warning("no pool thread", thread.error().to_string());
        // The threads there are take the work in turn; without any it is turned away.
        if (m_threads.empty()) {
            Task taken = std::move(m_queue.back());
            m_queue.pop_back();
            lock.unlock();
            refused();
        }
        return;
    }
    m_threads.push_back(thread.release_value());
}

void WorkPool::run() {
    pthread_setname_np(pthread_self(), "ntsysd-pool");
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
        --m_idle;
        // Empty here means stopping; queued tasks still run first.
        if (m_queue.empty())
            return;
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        task();
        // Destroys the captures while unlocked, since their destructors might call submit().
        task = nullptr;
        lock.lock();
    }
}

} // namespace ntsys::daemon
