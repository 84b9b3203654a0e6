// The instance root as the daemon keeps it: the root and run/ are its user's and nobody else may
// write into them; others may pass through the root to reach the socket in run/, and every file
// directly in the root (databases, journals, the log) is the daemon's user's alone.
#pragma once

#include "core/error.h"

#include <string>

namespace ntsys::daemon {

// Makes the root's folders when missing and sets their modes and those of the files in the root;
// refuses (EPERM) a root or run/ that another user owns or may write into, and a run/ that is a
// symbolic link.
ErrorOr<void> prepare_instance_root(const std::string& root);

} // namespace ntsys::daemon
