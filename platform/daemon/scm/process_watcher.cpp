#include "daemon/scm/process_watcher.h"

#include <ntsys/winerror.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace ntsys::daemon {

namespace {

// A timerfd due after the delay, then every interval (none when zero).
ErrorOr<Fd> timer_fd(std::chrono::milliseconds delay, std::chrono::milliseconds interval) {
    Fd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!fd.valid())
        return Error::from_errno("timerfd_create");
    auto timespec_of = [](std::chrono::milliseconds time) {
        timespec value{};
        value.tv_sec = static_cast<time_t>(time.count() / 1000);
        value.tv_nsec = static_cast<long>(time.count() % 1000) * 1000000L;
        return value;
    };
    itimerspec when{};
    // Zero would disarm it.
    when.it_value = timespec_of(std::max(delay, std::chrono::milliseconds(1)));
    when.it_interval = timespec_of(interval);
    if (::timerfd_settime(fd.get(), 0, &when, nullptr) != 0)
        return Error::from_errno("timerfd_settime");
    return fd;
}

// Whether the timer has fired since the last look; takes the expiry.
bool take_expiry(int fd) {
    std::uint64_t expired = 0;
    return ::read(fd, &expired, sizeof(expired)) == sizeof(expired);
}

} // namespace

ProcessWatcher::~ProcessWatcher() {
    stop();
}

ErrorOr<void> ProcessWatcher::start(EventLoop& loop, std::function<void()> tick) {
    {
        std::lock_guard lock(m_mutex);
        m_loop = &loop;
    }
    if (!tick)
        return {};
    m_tick = TRY(timer_fd(std::chrono::seconds(1), std::chrono::seconds(1)));
    int fd = m_tick.get();
    return add(fd, EPOLLIN, [fd, tick = std::move(tick)](std::uint32_t) {
        if (take_expiry(fd))
            tick();
    });
}

void ProcessWatcher::stop() {
    std::map<int, EventLoop::Watch> watches;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        watches.swap(m_watches);
    }
    // Outside the lock: a running handler may be removing its own descriptors.
    watches.clear();
}

ErrorOr<void> ProcessWatcher::add(int fd, std::uint32_t events, Handler handler) {
    // A descriptor closed without its removal left a watch behind, whose removal would hit the new one.
    remove(fd);
    std::lock_guard lock(m_mutex);
    if (m_stopping || !m_loop)
        return Error::from_win32(ERROR_SHUTDOWN_IN_PROGRESS, "the manager is stopping");
    // Under the lock, so that a remove() that comes at once finds the watch.
    m_watches[fd] = TRY(m_loop->watch(fd, events, std::move(handler)));
    return {};
}

void ProcessWatcher::remove(int fd) {
    EventLoop::Watch watch;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_watches.find(fd);
        if (found == m_watches.end())
            return;
        watch = std::move(found->second);
        m_watches.erase(found);
    }
    watch.reset();
}

void ProcessWatcher::drop_soon(int fd) {
    auto watch = std::make_shared<EventLoop::Watch>();
    {
        std::lock_guard lock(m_mutex);
        auto found = m_watches.find(fd);
        if (found == m_watches.end())
            return;
        *watch = std::move(found->second);
        m_watches.erase(found);
        // The loop ends after the manager, so it takes the watch.
        m_loop->post([watch] { watch->reset(); });
    }
}

bool ProcessWatcher::on_watcher_thread() const {
    return m_loop && m_loop->on_loop_thread();
}

ErrorOr<std::unique_ptr<WatchedTimer>> WatchedTimer::after(ProcessWatcher& watcher,
                                                           std::chrono::milliseconds delay,
                                                           std::function<void()> function) {
    Fd fd = TRY(timer_fd(delay, std::chrono::milliseconds(0)));
    int number = fd.get();
    std::unique_ptr<WatchedTimer> timer(new WatchedTimer(watcher, std::move(fd)));
    TRY(watcher.add(number, EPOLLIN, [number, function = std::move(function)](std::uint32_t) {
        if (take_expiry(number))
            function();
    }));
    return timer;
}

WatchedTimer::~WatchedTimer() {
    m_watcher.remove(m_fd.get());
}

} // namespace ntsys::daemon
