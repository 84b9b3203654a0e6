/*
 * Asks the local daemon for the computers it has found and looks a name up in the answer; nothing
 * is cached here, so each lookup asks the daemon again.
 */
#include "client/network_computers.h"

#include "client/daemon_connection.h"
#include "client/subsystem_call.h"

#include <ntsys/winerror.h>

#include <strings.h>

namespace ntsys::client {

std::vector<FoundComputer> found_computers() {
    std::vector<FoundComputer> computers;
    auto local = local_connection();
    if (local.is_error())
        return computers;
    proto::NetworkCall call;
    call.mutable_found_computers();
    proto::NetworkReply reply;
    if (call_subsystem(*local.value(), std::move(call), reply) != ERROR_SUCCESS)
        return computers;
    for (const auto& computer : reply.found_computers().computers())
        computers.push_back({computer.name(), computer.host(), computer.port()});
    return computers;
}

bool find_computer(const std::string& name, FoundComputer& found) {
    for (auto& computer : found_computers()) {
        if (::strcasecmp(computer.name.c_str(), name.c_str()) == 0) {
            // The list is this loop's own temporary, so its entry may be moved out; without a
            // match `found` stays untouched.
            found = std::move(computer);
            return true;
        }
    }
    return false;
}

} // namespace ntsys::client
