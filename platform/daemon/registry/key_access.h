// Access masks of registry handles: generic rights mapped to key rights, and which of them write.
#pragma once

#include <ntsys/registry.h>

namespace ntsys::daemon {

// Asks for every right the caller may have.
constexpr REGSAM maximum_allowed = 0x02000000u;

// Rights that change a key or its values.
constexpr REGSAM key_write_rights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

enum class Writable { No, Yes };

// The key rights a requested mask stands for; the maximum allowed is what the caller may have.
REGSAM key_access_of(REGSAM desired, Writable writable);

} // namespace ntsys::daemon
