// Libraries loaded through LoadLibraryA / LoadLibraryExA, and the message tables they carry.
#pragma once

#include "core/error.h"

#include <ntsys/types.h>

#include <string>

namespace ntsys::kernel {

// The text of a message in a loaded module's table. Fails with ERROR_INVALID_HANDLE for a handle
// that is not loaded, and ERROR_MR_MID_NOT_FOUND for an id the table does not hold.
ErrorOr<std::string> module_message(HMODULE module, DWORD id);

} // namespace ntsys::kernel
