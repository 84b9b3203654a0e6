#include "instance_lock.h"

#include "instance.h"
#include "log.h"
#include "system.h"

#include <sys/stat.h>

namespace ntsys::daemon {

ErrorOr<InstanceLock> InstanceLock::try_acquire(const std::string& root) {
    TRY(system::mkdir_p(root, 0755));
    TRY(system::mkdir_p(instance::run_dir(root), 0755));
    TRY(system::mkdir_p(instance::com_dir(root), 0755));
    // Other users read the root's folders to reach the socket; the databases stay the daemon's.
    ::chmod(root.c_str(), 0755);
    ::chmod(instance::run_dir(root).c_str(), 0755);
    if (!log::open(root + "/ntsysd.log"))
        return Error::from_errno("open " + root + "/ntsysd.log");
    auto lock = TRY(system::open_lock_file(instance::run_dir(root) + "/ntsysd.lock"));
    if (auto locked = system::lock_exclusive(lock.get(), system::LockWait::NonBlocking); locked.is_error()) {
        if (locked.error().code() == EWOULDBLOCK)
            return Error::from_win32(1056, "another ntsysd already serves " + root);
        return locked.error();
    }
    return InstanceLock(std::move(lock));
}

} // namespace ntsys::daemon
