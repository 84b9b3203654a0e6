#include "daemon/registry/key_rows.h"

namespace ntsys::daemon {

bool KeyRowQueue::push(KeyRows batch) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_given_up || m_batches.size() < most_batches; });
    if (m_given_up)
        return false;
    m_batches.push_back(std::move(batch));
    m_changed.notify_all();
    return true;
}

std::optional<KeyRows> KeyRowQueue::pop() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_finished || !m_batches.empty(); });
    if (m_batches.empty())
        return std::nullopt;
    KeyRows batch = std::move(m_batches.front());
    m_batches.pop_front();
    m_changed.notify_all();
    return batch;
}

void KeyRowQueue::finish() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

void KeyRowQueue::give_up() {
    std::lock_guard lock(m_mutex);
    m_given_up = true;
    m_batches.clear();
    m_changed.notify_all();
}

} // namespace ntsys::daemon
