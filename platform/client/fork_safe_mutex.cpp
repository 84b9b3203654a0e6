#include "client/fork_safe_mutex.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace ntsys::client {

// Every fork-safe mutex of the process; a fork holds them all, in the order they were made.
struct ForkSafeMutexes {
    std::mutex guard;
    std::vector<ForkSafeMutex*> all;

    // Made by the first mutex, and so gone only after the last.
    static ForkSafeMutexes& instance() {
        static ForkSafeMutexes mutexes;
        return mutexes;
    }
    ForkSafeMutexes() { pthread_atfork(before_fork, after_fork, after_fork); }
    static void before_fork() {
        ForkSafeMutexes& mutexes = instance();
        mutexes.guard.lock();
        for (ForkSafeMutex* mutex : mutexes.all)
            mutex->m_mutex.lock();
    }
    // In the parent and in the child alike: the forking thread holds them all.
    static void after_fork() {
        ForkSafeMutexes& mutexes = instance();
        for (ForkSafeMutex* mutex : mutexes.all)
            mutex->m_mutex.unlock();
        mutexes.guard.unlock();
    }
};

ForkSafeMutex::ForkSafeMutex() {
    ForkSafeMutexes& mutexes = ForkSafeMutexes::instance();
    std::lock_guard lock(mutexes.guard);
    mutexes.all.push_back(this);
}

ForkSafeMutex::~ForkSafeMutex() {
    ForkSafeMutexes& mutexes = ForkSafeMutexes::instance();
    std::lock_guard lock(mutexes.guard);
    mutexes.all.erase(std::find(mutexes.all.begin(), mutexes.all.end(), this));
}

} // namespace ntsys::client
