// The host's window thread as the control's other threads see it: calls posted to its event loop,
// and waits for their answers that give up once the host has closed it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

class WindowThread {
  public:
    WindowThread();
    // Binds to the calling thread; false when the process has no Qt application to run its loop.
    bool open();
    // On the window thread: drops the calls not yet run and wakes every waiter.
    void close();
    ~WindowThread();

    // Runs the call there, later; false when the thread is closed.
    bool post(std::function<void()> call);
    // Runs the call there and waits for its answer, calling on_wait after each period without one;
    // nothing when the thread closes first.
    std::optional<bool> call(std::function<bool()> call, std::chrono::milliseconds period,
                             const std::function<void()>& on_wait);

  private:
    struct State {
        std::mutex lock;                       // Guards the members below and the context's life.
        std::condition_variable answered;      // Signalled with each answer and at close.
        bool closed = false;                   // No further call runs.
        unsigned long next = 0;                // Number of the next call.
        std::map<unsigned long, bool> answers; // Answers not yet collected.
    };

    std::shared_ptr<State> m_state = std::make_shared<State>(); // Shared with the posted calls.
    std::unique_ptr<QObject> m_context; // Lives on the window thread; its events run the calls.
};
