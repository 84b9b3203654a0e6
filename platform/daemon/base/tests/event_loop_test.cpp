// The event loop's interface for subsystems: a registered descriptor's handler runs on the loop's
// thread, and a watch dropped on another thread is let go before the drop returns.
#include "daemon/base/event_loop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

using ntsys::Fd;
using ntsys::daemon::EventLoop;

namespace {

struct Pipe {
    Fd read, write;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            read.reset(ends[0]);
            write.reset(ends[1]);
        }
    }
};

std::unique_ptr<EventLoop> started_loop() {
    auto loop = EventLoop::try_create();
    EXPECT_FALSE(loop.is_error());
    EXPECT_FALSE(loop.value()->start().is_error());
    return loop.release_value();
}

} // namespace

TEST(EventLoop, HandlersPostsAndTimersRunOnTheLoopsThread) {
    auto loop = started_loop();
    Pipe pipe;
    std::promise<bool> handled, posted, timed;
    auto watch = loop->watch(pipe.read.get(), EPOLLIN, [&](std::uint32_t events) {
        char byte;
        (void)!::read(pipe.read.get(), &byte, 1);
        handled.set_value((events & EPOLLIN) && loop->on_loop_thread());
    });
    ASSERT_FALSE(watch.is_error());
    ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
    loop->post([&] {
        posted.set_value(loop->on_loop_thread());
        loop->call_at(EventLoop::Clock::now() + std::chrono::milliseconds(20),
                      [&] { timed.set_value(loop->on_loop_thread()); });
    });
    for (auto* promise : {&handled, &posted, &timed}) {
        auto future = promise->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(future.get());
    }
    EXPECT_FALSE(loop->on_loop_thread());
}

// A subsystem closes the descriptor and frees what the handler uses right after dropping the watch,
// so the drop must wait for a handler that is running, and the handler never runs again.
TEST(EventLoop, AWatchDroppedElsewhereWaitsForItsRunningHandler) {
    auto loop = started_loop();
    Pipe pipe;
    std::atomic<bool> inside{false}, finished{false};
    std::atomic<int> runs{0};
    auto watch = loop->watch(pipe.read.get(), EPOLLIN, [&](std::uint32_t) {
        ++runs;
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    ASSERT_FALSE(watch.is_error());
    ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(inside);
    watch.value().reset();
    EXPECT_TRUE(finished) << "the drop returned while the handler ran";
    int seen = runs;
    // The byte was never read, so a handler still registered would run again at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs, seen);
}

// What a handler holds goes with its watch, and may be another watch of the same loop (a service
// process owning its timers): dropping the first lets the second go too.
TEST(EventLoop, AHandlerThatOwnsAnotherWatchLetsItGoWithItsOwn) {
    auto loop = started_loop();
    Pipe first, second;
    std::atomic<int> second_runs{0};
    auto inner = loop->watch(second.read.get(), EPOLLIN, [&](std::uint32_t) { ++second_runs; });
    ASSERT_FALSE(inner.is_error());
    auto owned = std::make_shared<EventLoop::Watch>(inner.release_value());
    auto outer = loop->watch(first.read.get(), EPOLLIN, [owned](std::uint32_t) {});
    ASSERT_FALSE(outer.is_error());
    owned.reset();
    auto dropped = std::make_shared<std::promise<void>>();
    std::thread([&outer, dropped] {
        outer.value().reset();
        dropped->set_value();
    }).detach();
    if (dropped->get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "dropping the watch never returned";
        std::_Exit(1); // The loop's lock is held for good: nothing here can end cleanly.
    }
    ASSERT_EQ(::write(second.write.get(), "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(second_runs, 0) << "the watch the handler held still ran";
}
