// Where an instance lives: its root folder and the files in it.
#pragma once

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

} // namespace ntsys::instance
