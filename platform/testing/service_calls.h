// The manager's calls that tests of service programs make again and again, each on a fresh handle.
#pragma once

#include <ntsys/scm.h>

#include <chrono>
#include <string>

namespace ntsys::testing {

// The service's status; all zero when it cannot be queried (so its state is 0).
SERVICE_STATUS service_status(const std::string& name);
bool wait_for_service_state(const std::string& name, DWORD state,
                            std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Sends the control; returns ControlService's error (0 on success) and the state it gave back.
DWORD control_service(const std::string& name, DWORD code, DWORD* state = nullptr);

// A fresh file for NTSYS_MSGBOX_LOG that every user may write, so unprivileged runs record there too.
std::string make_box_log();

} // namespace ntsys::testing
