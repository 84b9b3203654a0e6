// The computers the local daemon found publishing ntsys on the local network.
#pragma once

#include <ntsys/types.h>

#include <string>
#include <vector>

namespace ntsys::client {

struct FoundComputer {
    std::string name; // Upper case.
    std::string host; // The address it answered from.
    DWORD port = 22;  // Its SSH port.
};

// At once, from the daemon's list; empty when the local daemon cannot be asked or found none.
std::vector<FoundComputer> found_computers();

// The found computer of that name, in any letter case; false when none.
bool find_computer(const std::string& name, FoundComputer& found);

} // namespace ntsys::client
