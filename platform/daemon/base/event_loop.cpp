#include "daemon/base/event_loop.h"

#include "core/log.h"
#include "core/new_thread.h"

#include <pthread.h>
#include <sys/eventfd.h>

#include <cerrno>

namespace ntsys::daemon {

namespace {

// Ready descriptors taken from the kernel at a time; more wait for the next round.
constexpr int events_per_round = 256;

} // namespace

EventLoop::Watch::Watch(Watch&& other) noexcept
    : m_loop(std::exchange(other.m_loop, nullptr)), m_id(std::exchange(other.m_id, 0)) {}

EventLoop::Watch& EventLoop::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        reset();
        m_loop = std::exchange(other.m_loop, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void EventLoop::Watch::set_events(std::uint32_t events) {
    if (m_loop)
        m_loop->modify(m_id, events);
}

void EventLoop::Watch::reset() {
    if (m_loop)
        std::exchange(m_loop, nullptr)->remove(m_id);
}

ErrorOr<std::unique_ptr<EventLoop>> EventLoop::try_create() {
    Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.valid())
        return Error::from_errno("epoll_create1", errno);
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid())
        return Error::from_errno("eventfd", errno);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0; // Number 0 is the wake-up.
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0)
        return Error::from_errno("epoll_ctl", errno);
    return std::unique_ptr<EventLoop>(new EventLoop(std::move(epoll), std::move(wake)));
}

EventLoop::~EventLoop() {
    stop();
}

ErrorOr<EventLoop::Watch> EventLoop::watch(int fd, std::uint32_t events, Handler handler) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_next_id++;
        m_entries.emplace(id, Entry{fd, std::make_shared<Handler>(std::move(handler))});
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        int error = errno;
        std::lock_guard lock(m_mutex);
        m_entries.erase(id);
        return Error::from_errno("epoll_ctl add", error);
    }
    return Watch(this, id);
}

void EventLoop::modify(std::uint64_t id, std::uint32_t events) {
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(id);
        if (found == m_entries.end())
            return;
        fd = found->second.fd;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    (void)::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &event);
}

void EventLoop::remove(std::uint64_t id) {
    // Goes once the lock is left: what the handler holds may unregister in turn as it goes.
    std::shared_ptr<Handler> handler;
    std::unique_lock lock(m_mutex);
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    (void)::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, found->second.fd, nullptr);
    handler = std::move(found->second.handler);
    m_entries.erase(found);
    // Another thread waits until the loop is out of the handler, so that it may close the
    // descriptor and free what the handler uses; the loop itself never waits for itself.
    if (!on_loop_thread())
        m_let_go.wait(lock, [&] { return m_running != id; });
}

void EventLoop::post(Task task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return; // The task goes once the lock is left.
        m_posted.push_back(std::move(task));
    }
    wake();
}

void EventLoop::wake() {
    std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof(one));
}

std::uint64_t EventLoop::call_at(Clock::time_point when, Task task) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_next_id++;
    }
    m_timers.emplace(when, id);
    m_timer_tasks.emplace(id, std::move(task));
    return id;
}

void EventLoop::cancel(std::uint64_t timer) {
    // Its place in m_timers stays until it is due and then finds no task.
    m_timer_tasks.erase(timer);
}

void EventLoop::at_end_of_round(Task task) {
    m_round_end.push_back(std::move(task));
}

ErrorOr<void> EventLoop::start() {
    std::lock_guard lock(m_mutex);
    m_thread = TRY(new_thread("the event loop", [this] { run(); }));
    m_thread_id = m_thread.get_id();
    return {};
}

void EventLoop::stop() {
    std::vector<Task> dropped; // Dropped outside the lock: what they hold may unregister.
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_posted);
    }
    wake();
    if (m_thread.joinable() && !on_loop_thread())
        m_thread.join();
}

int EventLoop::wait_timeout_ms() {
    while (!m_timers.empty() && !m_timer_tasks.contains(m_timers.begin()->second))
        m_timers.erase(m_timers.begin());
    if (m_timers.empty())
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(m_timers.begin()->first - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void EventLoop::run_due_timers() {
    auto now = Clock::now();
    while (!m_timers.empty() && m_timers.begin()->first <= now) {
        std::uint64_t id = m_timers.begin()->second;
        m_timers.erase(m_timers.begin());
        auto task = m_timer_tasks.extract(id);
        if (!task.empty())
            task.mapped()();
    }
}

void EventLoop::run_posted() {
    std::uint64_t count = 0;
    (void)!::read(m_wake.get(), &count, sizeof(count));
    std::vector<Task> posted;
    {
        std::lock_guard lock(m_mutex);
        posted.swap(m_posted);
    }
    for (Task& task : posted)
        task();
}

void EventLoop::run() {
    // Named so that a look at the daemon's threads shows which one serves the clients.
    pthread_setname_np(pthread_self(), "ntsysd-loop");
    epoll_event events[events_per_round];
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        int ready = ::epoll_wait(m_epoll.get(), events, events_per_round, wait_timeout_ms());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            log::error("epoll_wait failed; the daemon serves no more clients");
            return;
        }
        for (int i = 0; i < ready; ++i) {
            std::uint64_t id = events[i].data.u64;
            if (id == 0) {
                run_posted();
                continue;
            }
            std::shared_ptr<Handler> handler;
            {
                std::lock_guard lock(m_mutex);
                auto found = m_entries.find(id);
                // Dropped by an earlier handler of this round.
                if (found == m_entries.end())
                    continue;
                handler = found->second.handler;
                m_running = id;
            }
            (*handler)(events[i].events);
            {
                std::lock_guard lock(m_mutex);
                m_running = 0;
            }
            m_let_go.notify_all();
        }
        run_due_timers();
        // A task of the round's end may ask for another (a commit frees memory a reader waits for).
        while (!m_round_end.empty()) {
            std::vector<Task> round_end;
            round_end.swap(m_round_end);
            for (Task& task : round_end)
                task();
        }
    }
}

} // namespace ntsys::daemon
