#include "registry_service.h"

#include "system.h"

#include <ntsys/winerror.h>

#include <cctype>

namespace ntsys::daemon {

ErrorOr<std::unique_ptr<RegistryService>> RegistryService::try_create(const Options& options, Services&) {
    std::unique_ptr<RegistryService> service(new RegistryService());
    service->m_computer_name = options.computer_name.empty() ? system::host_name() : options.computer_name;
    for (char& c : service->m_computer_name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return service;
}

std::string RegistryService::computer_name() const { return m_computer_name; }

std::unique_ptr<RegistrySession> RegistryService::open_session(const Caller& caller) {
    return std::unique_ptr<RegistrySession>(new RegistrySession(caller));
}

DWORD RegistrySession::handle(const proto::RegistryCall&, proto::RegistryReply&) { return ERROR_NOT_SUPPORTED; }

} // namespace ntsys::daemon
