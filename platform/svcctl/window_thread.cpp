/*
 * Runs functions on the thread that called open() by queueing them on a QObject that lives there,
 * and lets other threads block for a bool result. Each waited call takes a number under the shared
 * lock; the queued function stores its answer under that number and signals, and the waiter
 * removes it.
 */
#include "svcctl/window_thread.h"

#include <QCoreApplication>
#include <QObject>

WindowThread::WindowThread() = default;

bool WindowThread::open() {
    if (QCoreApplication::instance() == nullptr)
        return false;
    std::lock_guard lock(m_state->lock);
    m_context = std::make_unique<QObject>();
    m_state->closed = false;
    return true;
}

void WindowThread::close() {
    std::unique_ptr<QObject> context;
    {
        std::lock_guard lock(m_state->lock);
        m_state->closed = true;
        context = std::move(m_context);
    }
    // Qt drops the events of a context that is gone, so no posted call runs after this.
    context.reset();
    m_state->answered.notify_all();
}

WindowThread::~WindowThread() {
    close();
}

bool WindowThread::post(std::function<void()> call) {
    std::lock_guard lock(m_state->lock);
    if (m_state->closed || !m_context)
        return false;
    return QMetaObject::invokeMethod(m_context.get(), std::move(call), Qt::QueuedConnection);
}

std::optional<bool> WindowThread::call(std::function<bool()> call, std::chrono::milliseconds period,
                                       const std::function<void()>& on_wait) {
    // This copy, like the one in the lambda, keeps the lock and answers alive even if the
    // WindowThread is destroyed meanwhile.
    std::shared_ptr<State> state = m_state;
    unsigned long number = 0;
    {
        std::lock_guard lock(state->lock);
        if (state->closed || !m_context)
            return std::nullopt;
        number = state->next++;
        bool posted = QMetaObject::invokeMethod(
            m_context.get(),
            [state, number, call = std::move(call)] {
                // Runs before the lock is taken, so a slow call blocks no other user of the state.
                bool answer = call();
                std::lock_guard lock(state->lock);
                state->answers[number] = answer;
                state->answered.notify_all();
            },
            Qt::QueuedConnection);
        if (!posted)
            return std::nullopt;
    }
    std::unique_lock lock(state->lock);
    for (;;) {
        // Looked for before closed is tested, so an answer stored just before close() is still
        // returned.
        if (auto found = state->answers.find(number); found != state->answers.end()) {
            bool answer = found->second;
            state->answers.erase(found);
            return answer;
        }
        if (state->closed)
            return std::nullopt;
        if (state->answered.wait_for(lock, period) == std::cv_status::timeout) {
            // Unlocked so that the answer can be stored while on_wait runs; a signal missed here
            // is made good by the checks at the top of the loop.
            lock.unlock();
            on_wait();
            lock.lock();
        }
    }
}
