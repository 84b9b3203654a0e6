// Who sent a request, as the socket's peer credentials tell, and what that caller may do.
#pragma once

#include <sys/types.h>

namespace ntsys::daemon {

enum class Rights { ReadOnly, Administrator };

struct Caller {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    Rights rights = Rights::ReadOnly;

    bool is_admin() const { return rights == Rights::Administrator; }
};

} // namespace ntsys::daemon
