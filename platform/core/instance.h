// Where an instance lives: its root folder and the files in it.
#pragma once

#include "core/error.h"
#include "core/fd.h"

#include <string>

namespace ntsys::instance {

// NTSYS_ROOT when set, otherwise the per-user default root.
std::string root_from_environment();
// $XDG_STATE_HOME/ntsys, or ~/.local/state/ntsys.
std::string default_root();
bool is_default_root(const std::string& root);
std::string run_dir(const std::string& root);
std::string socket_path(const std::string& root);
std::string com_dir(const std::string& root);

// Connects to the daemon of a root, after checking that its run folder belongs to this process's
// user or to root and that no other user may write into it: whoever can write there can put their
// own socket in the daemon's place. Fails with EPERM when the folder is not to be trusted.
ErrorOr<Fd> connect_to_daemon(const std::string& root);

} // namespace ntsys::instance
