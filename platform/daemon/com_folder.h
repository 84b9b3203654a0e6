// Each user's folder for the sockets of their local COM servers, ROOT/run/com/<uid>. The daemon
// makes them all: nobody else may write into run/com, so no user can make another's folder first.
#pragma once

#include "core/error.h"
#include "daemon/base/caller.h"

#include <string>

namespace ntsys::daemon {

// Makes the caller's folder, theirs and 0700, when it is missing. One that is there already must be
// a real folder of theirs that nobody else may enter; anything else is refused (EPERM, saying why).
// A daemon that is not root makes a folder for its own user only.
ErrorOr<void> make_com_folder(const std::string& root, const Caller& caller);

} // namespace ntsys::daemon
