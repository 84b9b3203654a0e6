// The PATH a test's instance runs with: the inherited one, less any copy of the suite installed on
// this computer, so that its services find only the programs of the build under test.
#pragma once

#include <string>

namespace ntsys::testing {

// Folders of PATH that hold no program of the suite stay as they are. One that does (an installed
// suite in /usr/local/bin, say) is replaced by a folder under root with links to its other entries.
std::string instance_path(const std::string& root);

} // namespace ntsys::testing
