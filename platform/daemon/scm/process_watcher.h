// One thread that watches the descriptors of ordinary programs run as services (their pidfds,
// output pipes and notify sockets) and the manager's timers, through epoll. Handlers run on that
// thread one at a time and must not block: they read what is there and return.
#pragma once

#include "core/error.h"
#include "core/fd.h"

#include <sys/epoll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ntsys::daemon {

class ProcessWatcher {
  public:
    using Handler = std::function<void(std::uint32_t events)>;

    ProcessWatcher() = default;
    ~ProcessWatcher();
    ProcessWatcher(const ProcessWatcher&) = delete;
    ProcessWatcher& operator=(const ProcessWatcher&) = delete;

    // tick runs on the thread about once a second.
    ErrorOr<void> start(std::function<void()> tick = {});
    // Stops the thread; handlers no longer run. Safe to call more than once.
    void stop();

    // The handler runs on the watcher's thread whenever the descriptor has one of the events.
    ErrorOr<void> add(int fd, std::uint32_t events, Handler handler);
    // Once this returns, the handler is not running and will not run again (also from a handler).
    void remove(int fd);
    bool on_watcher_thread() const { return std::this_thread::get_id() == m_thread.get_id(); }

  private:
    void run();

    Fd m_epoll;                                         // The descriptors watched.
    Fd m_wake;                                          // An eventfd that ends the thread's wait for stop().
    std::mutex m_mutex;                                 // Guards the handlers and m_running.
    std::condition_variable m_idle;                     // A handler has returned.
    std::map<int, std::shared_ptr<Handler>> m_handlers; // Descriptor -> its handler.
    int m_running = -1;                                 // The descriptor whose handler runs now, or -1.
    bool m_stopping = false;                            // stop() was called.
    std::function<void()> m_tick;                       // Runs about once a second.
    std::thread m_thread;                               // Runs every handler.
};

// A timer on the watcher: calls the function once, after the delay, on the watcher's thread,
// unless it is destroyed first.
class WatchedTimer {
  public:
    static ErrorOr<std::unique_ptr<WatchedTimer>>
    after(ProcessWatcher& watcher, std::chrono::milliseconds delay, std::function<void()> function);
    ~WatchedTimer();
    WatchedTimer(const WatchedTimer&) = delete;
    WatchedTimer& operator=(const WatchedTimer&) = delete;

  private:
    WatchedTimer(ProcessWatcher& watcher, Fd fd) : m_watcher(watcher), m_fd(std::move(fd)) {}

    ProcessWatcher& m_watcher;
    Fd m_fd; // A timerfd.
};

} // namespace ntsys::daemon
