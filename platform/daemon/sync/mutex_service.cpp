/*
 * Keeps the table of named mutexes and the ownership rules for all of them, under one lock. A name
 * becomes a key by namespace, and the table holds only weak pointers, so a mutex lives as long as
 * a session refers to it. Ownership is a session and thread pair with a count: wait takes or
 * deepens it, release undoes one level, and abandon clears it whatever the count.
 */
#include "daemon/sync/mutex_service.h"

#include "daemon/sync/mutex_session.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

namespace {

constexpr std::string_view global_prefix = "Global\\";
constexpr std::string_view local_prefix = "Local\\";
constexpr std::size_t max_name = 260;

// The key of a name in the daemon's one table: the computer's namespace or the caller's user's.
ErrorOr<std::string> namespaced(const Caller& caller, std::string_view name) {
    // Measured with the prefix still on, so "Global\" uses up 7 of the 260 bytes.
    if (name.size() > max_name)
        return Error::from_win32(ERROR_FILENAME_EXCED_RANGE, "mutex name too long");
    bool global = name.starts_with(global_prefix);
    if (global)
        name.remove_prefix(global_prefix.size());
    else if (name.starts_with(local_prefix))
        name.remove_prefix(local_prefix.size());
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return Error::from_win32(ERROR_INVALID_NAME, "mutex name with a separator or a zero byte");
    // Only administrators share the computer's names: anyone else could hold one of theirs for ever.
    if (global && !caller.is_admin())
        return Error::from_win32(ERROR_ACCESS_DENIED, "a Global name needs an administrator");
    // For uid 1000, "Foo" and "Local\Foo" both become "user 1000\Foo", while "Global\Foo" becomes
    // "global\Foo". The rest of the name has no backslash left, so no name can reach into another
    // namespace.
    return (global ? std::string("global\\") : "user " + std::to_string(caller.uid) + "\\") +
           std::string(name);
}

} // namespace

std::unique_ptr<MutexSession> MutexService::open_session(const Caller& caller) {
    return std::make_unique<MutexSession>(*this, caller);
}

ErrorOr<MutexService::Opened> MutexService::create(const Caller& caller, std::optional<std::string_view> name,
                                                   bool initial_owner, MutexOwner owner) {
    std::optional<std::string> key;
    if (name && !name->empty())
        key = TRY(namespaced(caller, *name));
    std::lock_guard lock(m_lock);
    if (key) {
        // An existing mutex is returned as it is: initial_owner has no effect on it, and the
        // caller must wait for it.
        if (auto existing = m_names[*key].lock())
            return Opened{existing, true};
    }
    auto made = std::make_shared<SharedMutex>();
    if (initial_owner) {
        made->owner = owner;
        made->count = 1;
    }
    if (key)
        m_names[*key] = made;
    // Names whose mutexes have gone are dropped whenever the table has doubled, so it stays about the
    // size of what lives at little cost a call.
    if (m_names.size() >= 2 * m_names_kept + 64) {
        // With 0 kept, the first sweep comes at 64 names; if 40 survive it, the next comes at 144.
        std::erase_if(m_names, [](const auto& entry) { return entry.second.expired(); });
        m_names_kept = m_names.size();
    }
    return Opened{made, false};
}

WaitResult MutexService::wait(SharedMutex& mutex, MutexOwner owner, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_lock);
    if (mutex.owner == owner) {
        ++mutex.count;
        return WaitResult::Acquired;
    }
    // The condition is tested before any sleep, so a timeout of 0 still takes a free mutex.
    // Sleeping gives up m_lock, which lets other sessions release meanwhile.
    if (!mutex.freed.wait_for(lock, std::min(timeout, max_wait), [&] { return !mutex.owner; }))
        return WaitResult::TimedOut;
    mutex.owner = owner;
    mutex.count = 1;
    // Reading the mark clears it, so just one new owner hears of the abandonment.
    return std::exchange(mutex.abandoned, false) ? WaitResult::Abandoned : WaitResult::Acquired;
}

ErrorOr<bool> MutexService::release(SharedMutex& mutex, MutexOwner owner) {
    std::lock_guard lock(m_lock);
    if (mutex.owner != owner)
        return Error::from_win32(ERROR_NOT_OWNER, "the caller does not own the mutex");
    if (--mutex.count > 0)
        return false;
    mutex.owner.reset();
    mutex.freed.notify_one();
    return true;
}

void MutexService::abandon(SharedMutex& mutex, const MutexSession* session) {
    std::lock_guard lock(m_lock);
    // Compares the session alone, as whichever of its threads owns the mutex goes with the
    // connection.
    if (!mutex.owner || mutex.owner->session != session)
        return;
    mutex.owner.reset();
    mutex.count = 0;
    mutex.abandoned = true;
    mutex.freed.notify_one();
}

} // namespace ntsys::daemon
