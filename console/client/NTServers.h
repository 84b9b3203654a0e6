// The NT computers of the local computer's domain, as the browse list knows them.
#pragma once

#include "variant.h"

namespace helmdesk {

class NTServers {
  public:
    // A 1-based array of computer names, the local computer's marked " (Local)"; an array of no
    // entries when the list cannot be had. Never shows a message.
    Variant GetServers() const;
};

} // namespace helmdesk
