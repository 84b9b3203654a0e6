// What ordinary users' requests and unsent replies may hold of the daemon's memory: a share per user
// across all their connections, and one for all of them together; and how many log watches each
// user may have parked. Administrators are not counted. Used from every event loop's thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ntsys::daemon {

class MemoryBudget;

// One ordinary user's share, held by each of their connections.
class MemoryAccount {
  public:
    MemoryAccount(MemoryBudget& budget, uid_t uid) : m_budget(budget), m_uid(uid) {}
    ~MemoryAccount();
    MemoryAccount(const MemoryAccount&) = delete;
    MemoryAccount& operator=(const MemoryAccount&) = delete;

    // Takes the bytes if the user's share and the ordinary users' share both have room.
    bool try_take(size_t bytes);
    // Takes the bytes whatever is left: for what is made already (a reply), so that the next
    // request waits instead.
    void take(size_t bytes);
    void give_back(size_t bytes);
    // Whether the bytes could ever be held at once: no more than the user's share and all
    // ordinary users' share.
    bool fits_share(size_t bytes) const;
    // Counts a parked log watch if the user has fewer than their limit parked.
    bool try_park_watch();
    void watch_ended();

  private:
    MemoryBudget& m_budget; // The budget of all ordinary users.
    uid_t m_uid;            // Whose share it is.
    size_t m_used = 0;      // Bytes held by the user's connections; under the budget's mutex.
    size_t m_watches = 0;   // Log watches the user's connections have parked; the same.
};

class MemoryBudget {
  public:
    MemoryBudget(size_t per_user, size_t ordinary, size_t watches_per_user)
        : m_per_user(per_user), m_ordinary(ordinary), m_watches_per_user(watches_per_user) {}

    // The user's share, made on first use and shared by their connections while any holds it.
    std::shared_ptr<MemoryAccount> account_of(uid_t uid);
    // Called (on the thread that gave memory back, outside the lock) whenever memory is given
    // back, so that connections waiting for room try again; set before any account is made.
    void on_room(std::function<void()> callback) { m_on_room = std::move(callback); }

  private:
    friend class MemoryAccount;

    size_t m_per_user;                                        // A user's share.
    size_t m_ordinary;                                        // All ordinary users' share.
    size_t m_watches_per_user;                                // Parked log watches of one user.
    std::mutex m_mutex;                                       // Guards what follows and the accounts' use.
    size_t m_used = 0;                                        // What all ordinary users hold now.
    std::map<uid_t, std::weak_ptr<MemoryAccount>> m_accounts; // Users' shares while held.
    std::function<void()> m_on_room;                          // Wakes waiting connections.
};

} // namespace ntsys::daemon
