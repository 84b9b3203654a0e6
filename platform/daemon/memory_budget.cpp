/*
 * Counts bytes and parked watches per user, and bytes for all ordinary users together, under the
 * budget's one mutex. Holders of the same uid share one account, which gives back its bytes and
 * clears its map entry when the last of them lets go.
 */
#include "daemon/memory_budget.h"

namespace ntsys::daemon {

MemoryAccount::~MemoryAccount() {
    give_back(m_used);
    std::lock_guard lock(m_budget.m_mutex);
    auto found = m_budget.m_accounts.find(m_uid);
    // Before this lock was taken, account_of() may have put a new account here for the same uid;
    // that one has not expired and must stay.
    if (found != m_budget.m_accounts.end() && found->second.expired())
        m_budget.m_accounts.erase(found);
}

bool MemoryAccount::try_take(size_t bytes) {
    std::lock_guard lock(m_budget.m_mutex);
    // take() can push the use past a limit, so min() keeps the unsigned subtraction from wrapping:
    // with a share of 100 and 130 used, the room is 0.
    if (bytes > m_budget.m_per_user - std::min(m_used, m_budget.m_per_user) ||
        bytes > m_budget.m_ordinary - std::min(m_budget.m_used, m_budget.m_ordinary))
        return false;
    m_used += bytes;
    m_budget.m_used += bytes;
    return true;
}

void MemoryAccount::take(size_t bytes) {
    std::lock_guard lock(m_budget.m_mutex);
    m_used += bytes;
    m_budget.m_used += bytes;
}

void MemoryAccount::give_back(size_t bytes) {
    if (bytes == 0)
        return;
    {
        std::lock_guard lock(m_budget.m_mutex);
        m_used -= bytes;
        m_budget.m_used -= bytes;
    }
    // Called after the mutex is released, so the callback can call try_take() without deadlock.
    if (m_budget.m_on_room)
        m_budget.m_on_room();
}

bool MemoryAccount::fits_share(size_t bytes) const {
    return bytes <= m_budget.m_per_user && bytes <= m_budget.m_ordinary;
}

bool MemoryAccount::try_park_watch() {
    std::lock_guard lock(m_budget.m_mutex);
    if (m_watches >= m_budget.m_watches_per_user)
        return false;
    ++m_watches;
    return true;
}

void MemoryAccount::watch_ended() {
    std::lock_guard lock(m_budget.m_mutex);
    --m_watches;
}

std::shared_ptr<MemoryAccount> MemoryBudget::account_of(uid_t uid) {
    std::lock_guard lock(m_mutex);
    std::weak_ptr<MemoryAccount>& shared = m_accounts[uid];
    auto account = shared.lock();
    if (!account) {
        account = std::make_shared<MemoryAccount>(*this, uid);
        shared = account;
    }
    return account;
}

} // namespace ntsys::daemon
