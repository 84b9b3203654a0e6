// The service side of the control channel: the socket ntsysd handed to this process.
#pragma once

#include "core/error.h"
#include "core/fd.h"
#include "proto/ntsys.pb.h"

namespace ntsys::scm {

// Takes over the inherited channel named by NTSYS_SERVICE_CHANNEL: an invalid descriptor when this
// process was not started by ntsysd. The variable is cleared and the descriptor is not inherited further.
Fd take_service_channel();

ErrorOr<void> send_to_manager(int channel, const proto::ServiceChannelToManager& message);
ErrorOr<proto::ServiceChannelToService> receive_from_manager(int channel);

} // namespace ntsys::scm
