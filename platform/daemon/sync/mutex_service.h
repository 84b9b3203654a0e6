// The daemon's mutexes: shared by every connection, named in the computer's namespace ("Global\")
// or in one user's. A connection thread that waits blocks only itself, for at most max_wait at a time.
#pragma once

#include "core/error.h"
#include "daemon/base/caller.h"

#include <ntsys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ntsys::daemon {

class MutexSession;

// One thread of one connection.
struct MutexOwner {
    const MutexSession* session = nullptr;
    std::uint64_t thread = 0;
    bool operator==(const MutexOwner&) const = default;
};

// A mutex lives while a handle names it or a thread owns it.
struct SharedMutex {
    std::optional<MutexOwner> owner; // Who holds it, if anyone.
    std::uint32_t count = 0;         // How often the owner took it without releasing.
    bool abandoned = false;          // The last owner's connection closed while holding it.
    std::condition_variable freed;   // Signalled when it has no owner any more.
};

enum class WaitResult { Acquired, Abandoned, TimedOut };

class MutexService {
  public:
    // The longest one wait call blocks its connection's thread; clients wait again for longer.
    static constexpr std::chrono::milliseconds max_wait{50};

    std::unique_ptr<MutexSession> open_session(const Caller& caller);

    struct Opened {
        std::shared_ptr<SharedMutex> mutex;
        bool existed = false;
    };
    // The mutex of a name as the caller sees it, made when missing (and then owned by `owner` when
    // asked); an empty optional name makes one without a name. Fails with ERROR_ACCESS_DENIED for a
    // "Global\" name of a caller who is not an administrator, ERROR_FILENAME_EXCED_RANGE for a name
    // over MAX_PATH and ERROR_INVALID_NAME for one with "\" or a zero byte in it.
    ErrorOr<Opened> create(const Caller& caller, std::optional<std::string_view> name, bool initial_owner,
                           MutexOwner owner);
    WaitResult wait(SharedMutex& mutex, MutexOwner owner, std::chrono::milliseconds timeout);
    // ERROR_NOT_OWNER unless the owner holds it; true once it is free.
    ErrorOr<bool> release(SharedMutex& mutex, MutexOwner owner);
    // Frees the mutex, marking it abandoned, when a thread of the session holds it.
    void abandon(SharedMutex& mutex, const MutexSession* session);

  private:
    std::mutex m_lock;                                         // Guards every mutex's state and the names.
    std::map<std::string, std::weak_ptr<SharedMutex>> m_names; // Named mutexes by namespace and name.
    std::size_t m_names_kept = 0;                              // Names left after the last clean-up.
};

} // namespace ntsys::daemon
