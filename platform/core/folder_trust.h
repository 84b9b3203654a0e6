// Whether a folder can be trusted with an instance's sockets and files: a folder that another user
// owns or may write into could hold anything that user put there, a socket of theirs included.
#pragma once

#include "core/error.h"
#include "core/fd.h"

#include <fcntl.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>

namespace ntsys::folder_trust {

// Opens a folder to check it and to work inside it; a symbolic link as the last part is followed
// only with Follow::Link.
enum class Follow { Link, NoLink };
ErrorOr<Fd> open_folder(const std::string& path, Follow follow, int dir_fd = AT_FDCWD);

// Fails with EPERM, saying why, unless the open folder is owned by one of the users and neither
// its group nor others may write into it.
ErrorOr<void> check_folder(int folder_fd, const std::string& path, std::initializer_list<uid_t> owners);

// Fails with EPERM, saying why, unless nobody but root and the owner can change where the absolute
// path leads: every folder on the way (links followed) is root's or the owner's, one that others
// may write into is sticky, so that they cannot rename or remove what is not theirs, and what
// stands in such a folder is root's or the owner's. The path's own folder is left to check_folder,
// and a part that does not exist yet to whoever makes it.
ErrorOr<void> check_way_to(const std::string& path, uid_t owner);

} // namespace ntsys::folder_trust
