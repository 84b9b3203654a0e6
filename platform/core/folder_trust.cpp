/*
 * Finds out whether users other than the allowed ones could change a folder or the path that leads
 * to it, and refuses if so. A caller opens the folder with open_folder and gives the descriptor to
 * check_folder, so the check and later work through that descriptor concern the same folder.
 * check_way_to instead walks a path by name from "/", resolves links itself and leaves the last
 * folder to check_folder. A broken rule comes back as EPERM with the reason in its text, while a
 * failed system call keeps its own errno.
 */
#include "core/folder_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>

namespace ntsys::folder_trust {

namespace {

// One of the two bits is enough: 0775 counts because of the group, 0755 does not. The sticky bit
// is left to the caller.
bool others_may_write(const struct stat& info) {
    return info.st_mode & (S_IWGRP | S_IWOTH);
}

std::string mode_text(const struct stat& info) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return mode;
}

// Empty parts are dropped, so "/a//b/" gives a and b, and "/" gives nothing. The leading slash is
// lost, so a caller that cares must look at the path itself.
std::deque<std::string> parts_of(const std::string& path) {
    std::deque<std::string> parts;
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

Error refusal(const std::string& path, const std::string& why) {
    return Error::from_errno("refusing " + path + ": " + why, EPERM);
}

// A folder on the way may be changed by root and the owner only; one that others may write into
// must be sticky, where they cannot rename or remove what is not theirs.
ErrorOr<void> check_folder_on_the_way(const std::string& path, const std::string& folder,
                                      const struct stat& info, uid_t owner) {
    if (info.st_uid != 0 && info.st_uid != owner)
        return refusal(path, "the folder " + folder + " on the way belongs to uid " +
                                 std::to_string(info.st_uid) + ", not to uid " + std::to_string(owner) +
                                 " or root");
    // A folder of root's with mode 1777 passes; with 0777 it is refused.
    if (others_may_write(info) && !(info.st_mode & S_ISVTX))
        return refusal(path, "other users may write into the folder " + folder + " on the way (mode " +
                                 mode_text(info) + ")");
    return {};
}

} // namespace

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
    // The list must hold at least one owner, because the refusal names the first.
    if (std::find(owners.begin(), owners.end(), info.st_uid) == owners.end())
        return Error::from_errno("refusing " + path + ": it belongs to uid " + std::to_string(info.st_uid) +
                                     ", not to uid " + std::to_string(*owners.begin()),
                                 EPERM);
    if (others_may_write(info))
        return refusal(path, "other users may write into it (mode " + mode_text(info) + ")");
    return {};
}

ErrorOr<void> check_way_to(const std::string& path, uid_t owner) {
    if (path.empty() || path[0] != '/')
        return Error::from_errno("check the way to " + path, EINVAL);
    std::deque<std::string> left = parts_of(path);
    std::string at; // The folder reached, without any link in it; empty for "/".
    struct stat folder {};
    auto restart_at_top = [&]() -> ErrorOr<void> {
        at.clear();
        if (::lstat("/", &folder) < 0)
            return Error::from_errno("stat /");
        return check_folder_on_the_way(path, "/", folder, owner);
    };
    TRY(restart_at_top());
    int links = 0;
    while (!left.empty()) {
        std::string part = std::move(left.front());
        left.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            // `at` holds no links, so cutting its last part gives the real parent: "/a/b" becomes
            // "/a", and "/" stays "/". The parent passed its check when the walk entered it; only
            // `folder` has to be read again to match `at`.
            at = at.substr(0, at.rfind('/'));
            if (::lstat(at.empty() ? "/" : at.c_str(), &folder) < 0)
                return Error::from_errno("stat " + at);
            continue;
        }
        std::string next = at + "/" + part;
        struct stat entry {};
        if (::lstat(next.c_str(), &entry) < 0) {
            // What is not there yet is made by whoever checks it next.
            if (errno == ENOENT)
                return {};
            return Error::from_errno("stat " + next);
        }
        // `folder` still describes the folder that holds this entry. The sticky bit does not stop
        // an entry's own owner from replacing it, so this test also comes before a link is
        // followed.
        if (others_may_write(folder) && entry.st_uid != 0 && entry.st_uid != owner)
            return refusal(path, next + " belongs to uid " + std::to_string(entry.st_uid) +
                                     " in a folder that other users may write into");
        if (S_ISLNK(entry.st_mode)) {
            // The count runs over the whole walk, so links that lead to each other end in ELOOP at
            // the 41st.
            if (++links > 40)
                return Error::from_errno("follow " + path, ELOOP);
            std::string target(PATH_MAX, '\0');
            ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
            if (length < 0)
                return Error::from_errno("readlink " + next);
            target.resize(static_cast<size_t>(length));
            auto parts = parts_of(target);
            // The target's parts go before what is left: for /a/l/c with l leading to x/y, the
            // walk goes on from /a with x, y, c.
            left.insert(left.begin(), parts.begin(), parts.end());
            if (!target.empty() && target[0] == '/')
                TRY(restart_at_top());
            continue;
        }
        // Not a folder: opening it as one fails, with its own error.
        if (!S_ISDIR(entry.st_mode))
            return {};
        // The path's own folder is checked by check_folder, which asks more of it.
        if (!left.empty())
            TRY(check_folder_on_the_way(path, next, entry, owner));
        at = std::move(next);
        folder = entry;
    }
    return {};
}

} // namespace ntsys::folder_trust
