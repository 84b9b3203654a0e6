#include "folder_trust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace ntsys::folder_trust {

ErrorOr<Fd> open_folder(const std::string& path, Follow follow, int dir_fd) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::NoLink ? O_NOFOLLOW : 0);
    Fd fd(::openat(dir_fd, path.c_str(), flags));
    if (!fd.valid())
        return Error::from_errno("open folder " + path);
    return fd;
}

ErrorOr<void> check_folder(int folder_fd, const std::string& path, std::initializer_list<uid_t> owners) {
    struct stat info {};
    if (::fstat(folder_fd, &info) < 0)
        return Error::from_errno("stat " + path);
    if (std::find(owners.begin(), owners.end(), info.st_uid) == owners.end())
        return Error::from_errno("refusing " + path + ": it belongs to uid " + std::to_string(info.st_uid) +
                                     ", not to uid " + std::to_string(*owners.begin()),
                                 EPERM);
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return Error::from_errno("refusing " + path + ": other users may write into it (mode " + mode + ")",
                                 EPERM);
    }
    return {};
}

} // namespace ntsys::folder_trust
