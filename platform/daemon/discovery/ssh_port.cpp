#include "daemon/discovery/ssh_port.h"

#include "daemon/registry/registry_service.h"

#include <ntsys/registry.h>

#include <cstring>

namespace ntsys::daemon {

std::uint16_t published_ssh_port(RegistryService& registry) {
    auto value = registry.query_value("Software\\ntsys\\Network", "SshPort");
    if (value.is_error() || value.value().type != REG_DWORD ||
        value.value().data.size() != sizeof(std::uint32_t))
        return 22;
    std::uint32_t port = 0;
    std::memcpy(&port, value.value().data.data(), sizeof(port));
    return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 22;
}

} // namespace ntsys::daemon
