// The daemon's one event loop: epoll over every descriptor the daemon waits on (the socket, its
// clients, and whatever a subsystem registers), timers, and work posted from other threads. Handlers
// run on the loop's thread, one at a time, so what they touch needs no lock against each other.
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
#include <unordered_map>
#include <vector>

namespace ntsys::daemon {

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;
    // Called with the epoll events that are ready (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR).
    using Handler = std::function<void(std::uint32_t events)>;
    using Task = std::function<void()>;

    // A registered descriptor; unregisters when it goes. Made, changed and dropped on any thread:
    // off the loop's thread, dropping it waits until the loop has let go, so that afterwards its
    // handler never runs again and the descriptor may be closed.
    class Watch {
      public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch() { reset(); }

        bool active() const { return m_loop != nullptr; }
        // Waits for other events from now on.
        void set_events(std::uint32_t events);
        void reset();

      private:
        friend class EventLoop;
        Watch(EventLoop* loop, std::uint64_t id) : m_loop(loop), m_id(id) {}
        EventLoop* m_loop = nullptr; // The loop it is registered with, or null.
        std::uint64_t m_id = 0;      // Its number there.
    };

    static ErrorOr<std::unique_ptr<EventLoop>> try_create();
    ~EventLoop();

    // Runs the handler on the loop's thread whenever the descriptor is ready for the events
    // (level-triggered). The descriptor stays the caller's; it must outlive the watch.
    ErrorOr<Watch> watch(int fd, std::uint32_t events, Handler handler);
    // Runs the task on the loop's thread soon; from any thread, also from a handler.
    void post(Task task);
    // On the loop's thread only: runs the task once its time has come, unless cancelled first.
    std::uint64_t call_at(Clock::time_point when, Task task);
    void cancel(std::uint64_t timer);
    // On the loop's thread only: runs the task once the ready events of the current round are
    // handled, before the loop waits again, so that work gathered from many descriptors is done once.
    void at_end_of_round(Task task);

    // Starts the loop's thread; it runs until stop().
    ErrorOr<void> start();
    // Ends the loop after the handler it is in; joins its thread. Pending posts are dropped.
    void stop();
    bool on_loop_thread() const { return std::this_thread::get_id() == m_thread_id; }

  private:
    struct Entry {
        int fd = -1;
        std::shared_ptr<Handler> handler; // Shared so a handler that drops its own watch survives its call.
    };

    explicit EventLoop(Fd epoll, Fd wake) : m_epoll(std::move(epoll)), m_wake(std::move(wake)) {}
    void run();
    void wake();
    void run_posted();
    void run_due_timers();
    int wait_timeout_ms();
    void remove(std::uint64_t id);
    void modify(std::uint64_t id, std::uint32_t events);

    Fd m_epoll;                                               // The epoll instance.
    Fd m_wake;                                                // An eventfd that wakes the loop for posts.
    std::thread m_thread;                                     // Runs run().
    std::thread::id m_thread_id;                              // The loop's thread, once started.
    std::mutex m_mutex;                                       // Guards everything up to m_running.
    std::condition_variable m_let_go;                         // Signalled when a handler returns.
    std::vector<Task> m_posted;                               // Posted tasks not yet run.
    bool m_stopping = false;                                  // Set by stop().
    std::uint64_t m_next_id = 1;                              // Numbers watches and timers.
    std::unordered_map<std::uint64_t, Entry> m_entries;       // Watches by number.
    std::uint64_t m_running = 0;                              // The watch whose handler runs now, or 0.
    std::multimap<Clock::time_point, std::uint64_t> m_timers; // Due times; loop thread only.
    std::unordered_map<std::uint64_t, Task> m_timer_tasks;    // Timers by number; loop thread only.
    std::vector<Task> m_round_end; // Tasks for the end of this round; loop thread only.
};

} // namespace ntsys::daemon
