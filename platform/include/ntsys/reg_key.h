// An open registry key that closes itself.
#pragma once

#include <ntsys/handle_owner.h>
#include <ntsys/registry.h>

namespace ntsys {

using RegKey = HandleOwner<HKEY, &RegCloseKey>;

} // namespace ntsys
