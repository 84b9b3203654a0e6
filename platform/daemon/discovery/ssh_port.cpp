/*
 * Reads the SSH port to publish, giving 22 when the query fails, dword_of() yields nothing or the
 * number is out of range.
 */
#include "daemon/discovery/ssh_port.h"

#include "daemon/registry/registry_service.h"

#include <ntsys/registry.h>

namespace ntsys::daemon {

std::uint16_t published_ssh_port(RegistryService& registry) {
    auto value = registry.query_value("Software\\ntsys\\Network", "SshPort");
    std::optional<DWORD> port = value.is_error() ? std::nullopt : dword_of(value.value());
    return port && *port >= 1 && *port <= 65535 ? static_cast<std::uint16_t>(*port) : 22;
}

} // namespace ntsys::daemon
