// The daemon's own event sources in the System log, each with its message file beside ntsysd.
#pragma once

#include "core/error.h"

#include <string>

namespace ntsys::daemon {

class RegistryService;

// Names the source's message file under the log, unless it already does.
ErrorOr<void> register_log_source(RegistryService& registry, const std::string& log,
                                  const std::string& source, const std::string& message_file);
// The same under the System log.
ErrorOr<void> register_system_source(RegistryService& registry, const std::string& source,
                                     const std::string& message_file);

// The same for a message file of that name beside this program; failures go to the daemon's log.
void register_own_source(RegistryService& registry, const std::string& source, const std::string& file_name);

} // namespace ntsys::daemon
