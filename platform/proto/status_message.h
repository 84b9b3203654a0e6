// SERVICE_STATUS to and from its protocol message, for both ends: the API, the dispatcher and ntsysd.
#pragma once

#include "proto/ntsys.pb.h"

#include <ntsys/scm.h>

namespace ntsys::scm {

inline void fill_status_message(proto::ScmStatus& out, const SERVICE_STATUS& status) {
    out.set_service_type(status.dwServiceType);
    out.set_current_state(status.dwCurrentState);
    out.set_controls_accepted(status.dwControlsAccepted);
    out.set_win32_exit_code(status.dwWin32ExitCode);
    out.set_service_specific_exit_code(status.dwServiceSpecificExitCode);
    out.set_check_point(status.dwCheckPoint);
    out.set_wait_hint(status.dwWaitHint);
}

inline SERVICE_STATUS status_from_message(const proto::ScmStatus& status) {
    return {status.service_type(),
            status.current_state(),
            status.controls_accepted(),
            status.win32_exit_code(),
            status.service_specific_exit_code(),
            status.check_point(),
            status.wait_hint()};
}

} // namespace ntsys::scm
