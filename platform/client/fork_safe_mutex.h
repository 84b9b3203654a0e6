// A mutex that a forked child finds free. A fork waits until no other thread holds it, so that the
// child, which has only the forking thread, never inherits it locked by a thread it does not have
// nor what it guards half changed. Only for locks held briefly and with no other lock taken inside.
#pragma once

#include <mutex>

namespace ntsys::client {

class ForkSafeMutex {
  public:
    ForkSafeMutex();
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

  private:
    friend struct ForkSafeMutexes;
    std::mutex m_mutex;
};

} // namespace ntsys::client
