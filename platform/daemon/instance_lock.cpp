/*
 * Prepares the root's folders, opens the log unless standard error already goes to the journal,
 * then takes an exclusive lock on a file in run/ without waiting. The folders come first because
 * the log and the lock file lie inside them.
 */
#include "daemon/instance_lock.h"

#include "core/instance.h"
#include "core/log.h"
#include "core/system.h"
#include "daemon/instance_root.h"

namespace ntsys::daemon {

ErrorOr<InstanceLock> InstanceLock::try_acquire(const std::string& root) {
    TRY(prepare_instance_root(root));
    // Under systemd the journal already keeps, and bounds, what goes to standard error.
    if (!log::journal_takes_stderr() && !log::open(root + "/ntsysd.log"))
        return Error::from_errno("open " + root + "/ntsysd.log");
    auto lock = TRY(system::open_lock_file(instance::run_dir(root) + "/ntsysd.lock"));
    if (auto locked = system::lock_exclusive(lock.get(), system::LockWait::NonBlocking); locked.is_error()) {
        // Only a lock held elsewhere becomes this error; other failures keep their own.
        if (locked.error().is_errno(EWOULDBLOCK))
            return Error::from_win32(1056, "another ntsysd already serves " + root);
        return locked.error();
    }
    return InstanceLock(std::move(lock));
}

} // namespace ntsys::daemon
