// An open service control manager or service handle that closes itself.
#pragma once

#include <ntsys/handle_owner.h>
#include <ntsys/scm.h>

namespace ntsys {

using ScHandle = HandleOwner<SC_HANDLE, &CloseServiceHandle>;

} // namespace ntsys
