// The computers of the local computer's domain: as its registry keeps them, and as the local daemon
// found them publishing on the local network.
#pragma once

#include <ntsys/types.h>

#include <string>
#include <vector>

namespace ntsys::net {

struct DomainList {
    std::string domain;                 // The local computer's domain.
    std::vector<std::string> computers; // The local computer, the listed ones, the found ones; once each.
};

// ERROR_SUCCESS with the list, or the error that kept the local computer from being reached.
DWORD read_domain_list(DomainList& list);

} // namespace ntsys::net
