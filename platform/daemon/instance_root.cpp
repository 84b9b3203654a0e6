#include "daemon/instance_root.h"

#include "core/folder_trust.h"
#include "core/instance.h"
#include "core/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ntsys::daemon {

namespace {

using folder_trust::Follow;

ErrorOr<void> set_mode(int fd, const std::string& path, mode_t mode) {
    if (::fchmod(fd, mode) < 0)
        return Error::from_errno("chmod " + path);
    return {};
}

// A missing folder is made; an existing one must be a real folder, not a link to one elsewhere.
ErrorOr<Fd> own_subfolder(int parent_fd, const std::string& parent, const char* name) {
    std::string path = parent + "/" + name;
    if (::mkdirat(parent_fd, name, 0700) < 0 && errno != EEXIST)
        return Error::from_errno("mkdir " + path);
    auto folder = TRY(folder_trust::open_folder(name, Follow::NoLink, parent_fd));
    TRY(folder_trust::check_folder(folder.get(), path, {::geteuid()}));
    return folder;
}

// Only the daemon writes into it: it makes each user's private folder for their COM servers'
// sockets there (com_folder.cpp), so that nobody can make another user's first. Others pass through
// to their own, but cannot list whose there are. Older roots had it open to everyone (sticky, 01733); it is
// closed again here.
ErrorOr<void> prepare_com_folder(int run_fd, const std::string& path) {
    if (::mkdirat(run_fd, "com", 0700) < 0 && errno != EEXIST)
        return Error::from_errno("mkdir " + path);
    auto folder = TRY(folder_trust::open_folder("com", Follow::NoLink, run_fd));
    struct stat info {};
    if (::fstat(folder.get(), &info) < 0)
        return Error::from_errno("stat " + path);
    if (info.st_uid != ::geteuid())
        return Error::from_errno("refusing " + path + ": it belongs to uid " + std::to_string(info.st_uid),
                                 EPERM);
    return set_mode(folder.get(), path, 0711);
}

// Roots made before files were kept private hold databases and logs that everybody could read.
ErrorOr<void> make_files_private(int root_fd, const std::string& root) {
    int listing_fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (!listing) {
        if (listing_fd >= 0)
            ::close(listing_fd);
        return Error::from_errno("list " + root);
    }
    while (dirent* entry = ::readdir(listing)) {
        struct stat info {};
        if (::fstatat(root_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || (info.st_mode & 077) == 0)
            continue;
        if (::fchmodat(root_fd, entry->d_name, info.st_mode & 0700, 0) < 0) {
            ::closedir(listing);
            return Error::from_errno("chmod " + root + "/" + entry->d_name);
        }
    }
    ::closedir(listing);
    return {};
}

} // namespace

ErrorOr<void> prepare_instance_root(const std::string& root) {
    // Whoever may change a folder on the way could put another folder in the root's place. Checked
    // again once the missing folders are made, in case somebody made one of them first.
    TRY(folder_trust::check_way_to(root, ::geteuid()));
    TRY(system::mkdir_p(root, 0700));
    TRY(folder_trust::check_way_to(root, ::geteuid()));
    auto root_fd = TRY(folder_trust::open_folder(root, Follow::Link));
    TRY(folder_trust::check_folder(root_fd.get(), root, {::geteuid()}));
    // Others pass through the root to the socket, but cannot list it.
    TRY(set_mode(root_fd.get(), root, 0711));
    auto run = TRY(own_subfolder(root_fd.get(), root, "run"));
    TRY(set_mode(run.get(), instance::run_dir(root), 0755));
    TRY(prepare_com_folder(run.get(), instance::com_dir(root)));
    return make_files_private(root_fd.get(), root);
}

} // namespace ntsys::daemon
