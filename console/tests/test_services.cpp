#include "test_services.h"

#include "testing/test_instance.h"

#include <ntsys/kernel.h>
#include <ntsys/sc_handle.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace helmdesk::testing {

namespace {

using Handle = ntsys::ScHandle;

std::string record_file_of(const std::string& name) {
    const char* root = std::getenv("NTSYS_ROOT");
    return std::string(root ? root : "/tmp") + "/" + name + ".codes";
}

// Each name ends in a null and one more null ends the list: "a" and "b" become a, null, b, null,
// null.
std::string multi_string(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names)
        joined += name + '\0';
    return joined + '\0';
}

} // namespace

// The modes as the shared test service's switches: "full" accepts stop and pause/continue,
// "stoponly" only stop, "ignorestop" accepts stop but stays running.
std::string image_path_of(const TestService& service) {
    // Any mode other than "full" and "stoponly" ends up in the last branch, so a misspelt one acts
    // as "ignorestop".
    std::string switches = service.mode == "full"       ? "--accept 3"
                           : service.mode == "stoponly" ? "--accept 1"
                                                        : "--accept 1 --ignore-stop";
    return "\"" + ntsys::testing::program_path("ntsys_test_service") + "\" --name " + service.name + " " +
           switches + " --codes " + record_file_of(service.name);
}

bool create_service(const TestService& service) {
    Handle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
    if (!manager)
        return false;
    // Both strings are locals because the call receives pointers into them. An empty dependency
    // list or group is passed as null.
    std::string dependencies = multi_string(service.dependencies);
    std::string path = image_path_of(service);
    Handle created{CreateServiceA(manager.get(), service.name.c_str(), service.display_name.c_str(),
                                  SERVICE_ALL_ACCESS, service.type, service.start, service.error_control,
                                  path.c_str(), service.group.empty() ? nullptr : service.group.c_str(),
                                  nullptr, service.dependencies.empty() ? nullptr : dependencies.c_str(),
                                  nullptr, nullptr)};
    if (!created)
        std::fprintf(stderr, "CreateServiceA(%s) failed: %u\n", service.name.c_str(), GetLastError());
    return bool(created);
}

bool start_and_wait_running(const std::string& name) {
    {
        // The inner block ends the lifetime of both handles before the wait begins.
        Handle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
        Handle service{OpenServiceA(manager.get(), name.c_str(), SERVICE_START)};
        if (!service || !StartServiceA(service.get(), 0, nullptr))
            return false;
    }
    // StartServiceA can return before the service is running, so its state is polled by name.
    return ntsys::testing::wait_until([&] { return current_state(name) == SERVICE_RUNNING; },
                                      std::chrono::seconds(10));
}

DWORD current_state(const std::string& name) {
    Handle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
    Handle service{OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS)};
    SERVICE_STATUS status{};
    // 0 is not one of the service states, which start at 1, so a failed query cannot be mistaken
    // for one.
    if (!service || !QueryServiceStatus(service.get(), &status))
        return 0;
    return status.dwCurrentState;
}

std::vector<int> recorded_codes(const std::string& name) {
    std::vector<int> codes;
    // A missing file leaves the stream failed and the result empty, the same as when no code was
    // recorded.
    std::ifstream file(record_file_of(name));
    for (int code; file >> code;)
        codes.push_back(code);
    return codes;
}

} // namespace helmdesk::testing
