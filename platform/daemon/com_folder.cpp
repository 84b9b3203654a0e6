#include "daemon/com_folder.h"

#include "core/folder_trust.h"
#include "core/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace ntsys::daemon {

namespace {

// Owner and mode are read from the one descriptor opened here, so both tests judge the same
// folder.
ErrorOr<void> check_existing(int com_fd, const std::string& name, const std::string& path, uid_t owner) {
    auto folder = TRY(folder_trust::open_folder(name, folder_trust::Follow::NoLink, com_fd));
    TRY(folder_trust::check_folder(folder.get(), path, {owner}));
    struct stat info {};
    if (::fstat(folder.get(), &info) < 0)
        return Error::from_errno("stat " + path);
    // Any bit for group or others refuses: 0700 passes, while 0750 leaves 050 and is reported as
    // "0750".
    if (info.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return Error::from_errno("refusing " + path + ": other users may enter it (mode " + mode + ")",
                                 EPERM);
    }
    return {};
}

} // namespace

ErrorOr<void> make_com_folder(const std::string& root, const Caller& caller) {
    std::string com = instance::com_dir(root);
    std::string name = std::to_string(caller.uid);
    std::string path = com + "/" + name;
    uid_t self = ::geteuid();
    if (self != 0 && caller.uid != self)
        return Error::from_errno("refusing " + path + ": only root's daemon makes folders for other users",
                                 EPERM);
    auto com_fd = TRY(folder_trust::open_folder(com, folder_trust::Follow::NoLink));
    if (::mkdirat(com_fd.get(), name.c_str(), 0700) < 0) {
        if (errno != EEXIST)
            return Error::from_errno("mkdir " + path);
        return check_existing(com_fd.get(), name, path, caller.uid);
    }
    // Made 0700 and ours first: nobody else can write into run/com, so nobody can swap it meanwhile.
    if (caller.uid != self &&
        ::fchownat(com_fd.get(), name.c_str(), caller.uid, caller.gid, AT_SYMLINK_NOFOLLOW) < 0) {
        // The error is built before the cleanup, which may change errno. The folder is removed
        // because the next request would otherwise find one the caller does not own and be
        // refused.
        auto error = Error::from_errno("chown " + path);
        ::unlinkat(com_fd.get(), name.c_str(), AT_REMOVEDIR);
        return error;
    }
    return {};
}

} // namespace ntsys::daemon
