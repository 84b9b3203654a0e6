// The service manager's descriptors on the daemon's event loop: every service process's pidfd, a
// dispatcher's control channel, an ordinary program's output pipes and notify socket, and the
// manager's timers. Handlers run on the loop's thread among the clients' and must not block: they
// read what is there, and hand what may wait (commits, the registry, a cgroup's removal) to the
// manager's work.
#pragma once

#include "core/error.h"
#include "core/fd.h"
#include "daemon/base/event_loop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ntsys::daemon {

class ProcessWatcher {
  public:
    using Handler = EventLoop::Handler;

    ProcessWatcher() = default;
    ~ProcessWatcher();
    ProcessWatcher(const ProcessWatcher&) = delete;
    ProcessWatcher& operator=(const ProcessWatcher&) = delete;

    // Watches on the loop from now on; tick runs there about once a second.
    ErrorOr<void> start(EventLoop& loop, std::function<void()> tick = {});
    // Drops every watch; handlers no longer run and nothing more is added. Safe to call more than once.
    void stop();

    // The handler runs on the loop's thread whenever the descriptor has one of the events.
    ErrorOr<void> add(int fd, std::uint32_t events, Handler handler);
    // Once this returns, the handler is not running and will not run again (also from a handler).
    // Off the loop it waits for a running handler, so the caller must hold no lock that handler takes.
    void remove(int fd);
    // As remove(), but never waits: the watch goes on the loop's thread soon, and until then the
    // handler may run again. For a caller holding a lock the handler may take.
    void drop_soon(int fd);
    bool on_watcher_thread() const;

  private:
    std::mutex m_mutex;                        // Guards everything below.
    EventLoop* m_loop = nullptr;               // Where the descriptors are watched, once started.
    std::map<int, EventLoop::Watch> m_watches; // Descriptor -> its watch.
    bool m_stopping = false;                   // stop() was called.
    Fd m_tick;                                 // A timerfd that fires once a second, for tick.
};

// A timer on the watcher: calls the function once, after the delay, on the loop's thread, unless
// it is destroyed first. Destroying it off the loop waits for a running call, as remove() does.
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
