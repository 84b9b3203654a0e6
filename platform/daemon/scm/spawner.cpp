/*
 * Callers queue a pointer to a job on their own stack and sleep until the single spawning thread
 * has filled in its result.
 */
#include "daemon/scm/spawner.h"

#include "core/new_thread.h"

namespace ntsys::daemon {

ErrorOr<void> Spawner::start() {
    m_thread = TRY(new_thread("the thread that starts services", [this] { run(); }));
    return {};
}

Spawner::~Spawner() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

ErrorOr<std::shared_ptr<ServiceProcess>> Spawner::spawn(const SpawnRequest& request) {
    Job job;
    job.request = &request;
    std::unique_lock lock(m_mutex);
    if (m_ending || !m_thread.joinable())
        return Error::from_win32(1115, "the manager is stopping"); // ERROR_SHUTDOWN_IN_PROGRESS
    m_jobs.push_back(&job);
    m_work.notify_one();
    m_done.wait(lock, [&] { return job.result.has_value(); });
    return std::move(*job.result);
}

void Spawner::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_ending || !m_jobs.empty(); });
        // Ending alone does not stop the loop: with two jobs queued when m_ending is set, both are
        // still spawned and answered, so no caller is left waiting.
        if (m_jobs.empty())
            return;
        Job* job = m_jobs.front();
        m_jobs.pop_front();
        // Released while spawning, so that other callers can queue jobs meanwhile.
        lock.unlock();
        auto result = ServiceProcess::spawn(*job->request);
        lock.lock();
        job->result.emplace(std::move(result));
        // All callers share m_done and each checks its own job; waking just one could pick the
        // wrong caller.
        m_done.notify_all();
    }
}

} // namespace ntsys::daemon
