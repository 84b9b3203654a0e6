// The keys that programs expect in every instance, made when missing.
#pragma once

#include "core/error.h"

#include <string>

namespace ntsys::daemon {

class RegistryService;

// Creates the standard keys and settles the computer name: the requested one when given, else the
// stored one, else the host name. Returns the name, upper-cased and at most 15 characters long.
ErrorOr<std::string> ensure_standard_keys(RegistryService& registry, const std::string& requested_name);

} // namespace ntsys::daemon
