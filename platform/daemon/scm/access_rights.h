// Access masks of manager and service handles: generic rights mapped to specific ones, and what a
// caller who is not an administrator may hold.
#pragma once

#include <ntsys/types.h>

namespace ntsys::daemon {

enum class ScmObject { Manager, Service };

// The specific rights a requested mask stands for (GENERIC_READ and the others expanded).
DWORD map_generic_rights(ScmObject object, DWORD requested);

// The rights that read-only callers may be granted on each kind of object.
DWORD read_only_rights(ScmObject object);

} // namespace ntsys::daemon
