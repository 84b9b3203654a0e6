// Starts service processes from one thread that lives as long as the manager: a child's
// parent-death signal follows the thread that forked it, so a connection thread that ends must
// not be the one.
#pragma once

#include "core/error.h"
#include "daemon/scm/service_process.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ntsys::daemon {

class Spawner {
  public:
    Spawner() = default;
    ~Spawner();
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;

    // Makes the spawning thread; nothing is spawned before.
    ErrorOr<void> start();
    // Spawns on the spawning thread and waits for it.
    ErrorOr<std::shared_ptr<ServiceProcess>> spawn(const SpawnRequest& request);

  private:
    struct Job {
        const SpawnRequest* request = nullptr;
        std::optional<ErrorOr<std::shared_ptr<ServiceProcess>>> result; // Set by the spawning thread.
    };

    void run();

    std::mutex m_mutex;             // Guards the queue, the results and m_ending.
    std::condition_variable m_work; // A job came, or the spawner ends.
    std::condition_variable m_done; // A job has its result.
    std::deque<Job*> m_jobs;        // Waiting to be spawned, oldest first.
    bool m_ending = false;          // The thread leaves once the queue is empty.
    std::thread m_thread;           // The spawning thread.
};

} // namespace ntsys::daemon
