#include "daemon/scm/process_watcher.h"

#include "core/log.h"
#include "core/new_thread.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <cerrno>

namespace ntsys::daemon {

namespace {

constexpr int max_events = 64;

} // namespace

ProcessWatcher::~ProcessWatcher() {
    stop();
}

ErrorOr<void> ProcessWatcher::start(std::function<void()> tick) {
    m_tick = std::move(tick);
    m_epoll = Fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!m_epoll.valid())
        return Error::from_errno("epoll_create1");
    m_wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake.valid())
        return Error::from_errno("eventfd");
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = m_wake.get();
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), &wake) != 0)
        return Error::from_errno("epoll_ctl");
    m_thread = TRY(new_thread("the thread that watches ordinary programs", [this] { run(); }));
    return {};
}

void ProcessWatcher::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_thread.joinable())
            return;
        m_stopping = true;
    }
    std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof(one));
    m_thread.join();
}

ErrorOr<void> ProcessWatcher::add(int fd, std::uint32_t events, Handler handler) {
    std::lock_guard lock(m_mutex);
    if (m_stopping || !m_thread.joinable())
        return Error::from_win32(1115, "the manager is stopping"); // ERROR_SHUTDOWN_IN_PROGRESS
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
        return Error::from_errno("epoll_ctl");
    m_handlers[fd] = std::make_shared<Handler>(std::move(handler));
    return {};
}

void ProcessWatcher::remove(int fd) {
    std::unique_lock lock(m_mutex);
    if (m_handlers.erase(fd) == 0)
        return;
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    if (!on_watcher_thread())
        m_idle.wait(lock, [&] { return m_running != fd; });
}

void ProcessWatcher::run() {
    epoll_event events[max_events];
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        int count = ::epoll_wait(m_epoll.get(), events, max_events, 1000);
        if (auto now = std::chrono::steady_clock::now(); now >= next_tick) {
            next_tick = now + std::chrono::seconds(1);
            if (m_tick)
                m_tick();
        }
        if (count < 0 && errno != EINTR) {
            log::error("the watch of ordinary programs failed: " +
                       Error::from_errno("epoll_wait").to_string());
            return;
        }
        for (int index = 0; index < count; ++index) {
            int fd = events[index].data.fd;
            std::shared_ptr<Handler> handler;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
                // A handler earlier in this round may have removed this one.
                auto found = m_handlers.find(fd);
                if (found == m_handlers.end())
                    continue;
                handler = found->second;
                m_running = fd;
            }
            (*handler)(events[index].events);
            std::lock_guard lock(m_mutex);
            m_running = -1;
            m_idle.notify_all();
        }
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
    }
}

ErrorOr<std::unique_ptr<WatchedTimer>> WatchedTimer::after(ProcessWatcher& watcher,
                                                           std::chrono::milliseconds delay,
                                                           std::function<void()> function) {
    Fd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!fd.valid())
        return Error::from_errno("timerfd_create");
    auto count = std::max<long long>(delay.count(), 1);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(count / 1000);
    when.it_value.tv_nsec = static_cast<long>(count % 1000) * 1000000L;
    if (::timerfd_settime(fd.get(), 0, &when, nullptr) != 0)
        return Error::from_errno("timerfd_settime");
    int number = fd.get();
    std::unique_ptr<WatchedTimer> timer(new WatchedTimer(watcher, std::move(fd)));
    TRY(watcher.add(number, EPOLLIN, [number, function = std::move(function)](std::uint32_t) {
        std::uint64_t expired = 0;
        if (::read(number, &expired, sizeof(expired)) == sizeof(expired))
            function();
    }));
    return timer;
}

WatchedTimer::~WatchedTimer() {
    m_watcher.remove(m_fd.get());
}

} // namespace ntsys::daemon
