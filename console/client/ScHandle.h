// Opening the service control manager of a computer.
#pragma once

#include <ntsys/sc_handle.h>

#include <string>

namespace helmdesk {

using ntsys::ScHandle;

// The manager of a computer with full access; an empty name means the local computer.
ScHandle open_manager(const std::u16string& computer_name);

} // namespace helmdesk
