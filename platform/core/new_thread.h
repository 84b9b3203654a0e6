// Starting a thread as a value. At the limit of threads (RLIMIT_NPROC, a cgroup's pids.max) the
// thread's constructor throws, and nothing may be thrown across the daemon, the library or a
// program's own loop: each caller decides what a missing thread means for its own work.
#pragma once

#include "core/error.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace ntsys {

template <typename... Arguments>
ErrorOr<std::thread> new_thread(const std::string& what, Arguments&&... arguments) {
    try {
        return std::thread(std::forward<Arguments>(arguments)...);
    } catch (const std::system_error& error) {
        return Error::from_errno("start " + what, error.code().value());
    }
}

} // namespace ntsys
