// Test services for the console's tests: created in the test daemon, run by the small test service.
#pragma once

#include <ntsys/scm.h>

#include <string>
#include <vector>

namespace helmdesk::testing {

struct TestService {
    explicit TestService(std::string service_name, std::string display = {})
        : name(std::move(service_name)), display_name(std::move(display)) {}
    TestService& of_type(DWORD value) { return type = value, *this; }
    TestService& starting(DWORD value) { return start = value, *this; }
    TestService& on_error(DWORD value) { return error_control = value, *this; }
    TestService& in_mode(std::string value) { return mode = std::move(value), *this; }
    TestService& in_group(std::string value) { return group = std::move(value), *this; }
    TestService& depending_on(std::vector<std::string> value) {
        return dependencies = std::move(value), *this;
    }

    std::string name;
    std::string display_name;
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start = SERVICE_DEMAND_START;
    DWORD error_control = SERVICE_ERROR_NORMAL;
    std::string mode = "full";             // full, stoponly or ignorestop (see image_path_of).
    std::string group;                     // Load ordering group; empty for none.
    std::vector<std::string> dependencies; // Names it depends on.
};

// The command line the service is created with; it names the service, so paths differ per service.
std::string image_path_of(const TestService& service);
// Creates the service; false with the reason on standard error when the manager refuses.
bool create_service(const TestService& service);
// Starts it and waits until it reports running; false when it does not within the deadline.
bool start_and_wait_running(const std::string& name);
// The service's current state, 0 when it cannot be queried.
DWORD current_state(const std::string& name);
// The custom codes the service has recorded, in the order received.
std::vector<int> recorded_codes(const std::string& name);

} // namespace helmdesk::testing
