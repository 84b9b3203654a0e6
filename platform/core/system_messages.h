// ntsys's own table of error texts, the source of FORMAT_MESSAGE_FROM_SYSTEM.
#pragma once

#include <ntsys/types.h>

namespace ntsys::kernel {

// The text of an error code, ending in CR LF, or null when the system has none.
const char* system_message_text(DWORD code);

} // namespace ntsys::kernel
