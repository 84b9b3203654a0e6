// sc enumdepend: the services that depend on one, in the order they can be stopped.
#include "sc_commands.h"

#include <ntsys/kernel.h>

#include <cstdio>
#include <vector>

namespace sc {

int enum_dependents(const std::string& server, const std::string& name) {
    Handle manager = open_manager(server, SC_MANAGER_CONNECT);
    if (!manager)
        return tools::Refused;
    Handle service = open_service(manager.get(), name, SERVICE_ENUMERATE_DEPENDENTS);
    if (!service)
        return tools::Refused;
    DWORD needed = 0, count = 0;
    std::vector<BYTE> buffer;
    // The list may grow between sizing and reading; size again until it fits.
    while (!EnumDependentServicesA(service.get(), SERVICE_STATE_ALL,
                                   reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                   static_cast<DWORD>(buffer.size()), &needed, &count)) {
        if (GetLastError() != ERROR_MORE_DATA)
            return report_failure("EnumDependentServices");
        buffer.resize(needed);
    }
    std::printf("Enum: entriesRead = %lu\n", static_cast<unsigned long>(count));
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        print_status(entries[i].lpServiceName, entries[i].lpDisplayName, entries[i].ServiceStatus);
    return tools::Done;
}

} // namespace sc
