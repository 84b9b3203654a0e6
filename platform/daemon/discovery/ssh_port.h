// What this computer tells the others about reaching it, from its network settings
// (HKLM\Software\ntsys\Network).
#pragma once

#include <cstdint>

namespace ntsys::daemon {

class RegistryService;

// "SshPort" (REG_DWORD, 1 to 65535), else 22.
std::uint16_t published_ssh_port(RegistryService& registry);

} // namespace ntsys::daemon
