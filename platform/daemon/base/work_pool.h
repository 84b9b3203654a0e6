// The daemon's bounded pool for calls that may take long or wait (starts, stops, waits on a
// service or a mutex, large enumerations, reads from disk, strict commits), so that the event loop
// never does. Threads are started as work needs them, up to the limit, and then stay; past the limit
// work queues.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ntsys::daemon {

class WorkPool {
  public:
    using Task = std::function<void()>;

    explicit WorkPool(size_t max_threads) : m_max_threads(max_threads) {}
    // Lets the queued work finish, then joins the threads.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Runs the work on a pool thread. When the pool has no thread and none can be started (the
    // user's or the cgroup's limit of threads), runs `refused` on the calling thread instead.
    void submit(Task work, const Task& refused);

  private:
    void run();

    size_t m_max_threads;               // The most threads the pool starts.
    std::mutex m_mutex;                 // Guards everything below.
    std::condition_variable m_wake;     // Signals work or the stop to idle threads.
    std::deque<Task> m_queue;           // Work no thread has taken yet.
    size_t m_idle = 0;                  // Threads waiting for work.
    bool m_stopping = false;            // Set by the destructor.
    std::vector<std::thread> m_threads; // Every thread started.
};

} // namespace ntsys::daemon
