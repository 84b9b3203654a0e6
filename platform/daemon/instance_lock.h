// Prepares an instance root for its daemon and holds the lock that keeps a second daemon out.
#pragma once

#include "core/error.h"
#include "core/fd.h"

#include <string>

namespace ntsys::daemon {

class InstanceLock {
  public:
    // Creates the root's folders, opens the log and takes the daemon lock; fails when another
    // daemon already serves the root.
    static ErrorOr<InstanceLock> try_acquire(const std::string& root);

  private:
    explicit InstanceLock(Fd lock) : m_lock(std::move(lock)) {}

    Fd m_lock; // Locked for the daemon's whole life.
};

} // namespace ntsys::daemon
