/*
 * Starts one daemon and opens one manager handle on first use, then installs services through
 * them. The creating functions get their handle from manager(), which brings the daemon up first,
 * so callers need no set-up order.
 */
#include "bench_setup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace bench {

namespace {

int g_created = 0;

} // namespace

ntsys::testing::TestInstance& instance() {
    static ntsys::testing::TestInstance daemon;
    return daemon;
}

SC_HANDLE manager() {
    // The daemon must exist before the handle below is initialised, which happens once, on the
    // first call.
    instance();
    static SC_HANDLE handle = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!handle) {
        std::fprintf(stderr, "cannot open the service control manager\n");
        std::exit(1);
    }
    return handle;
}

void ensure_services(int count) {
    // The counter outlives the call: after 100, asking for 1000 creates Bench100 to Bench999, and
    // a smaller count creates nothing.
    for (; g_created < count; ++g_created) {
        std::string name = "Bench" + std::to_string(g_created);
        SC_HANDLE service =
            CreateServiceA(manager(), name.c_str(), ("Benchmark service " + name).c_str(),
                           SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                           SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!service) {
            std::fprintf(stderr, "cannot create %s\n", name.c_str());
            std::exit(1);
        }
        CloseServiceHandle(service);
    }
}

SC_HANDLE test_service(const std::string& name, const std::string& program) {
    // Appended piece by piece: a chain of + here trips a false -Wrestrict warning of GCC 12.
    std::string command = "\"";
    command += ntsys::testing::program_path(program);
    command += "\" --name ";
    command += name;
    SC_HANDLE service = CreateServiceA(manager(), name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // When creation fails, as for a name already installed, the existing service is opened; the
    // result is null if that fails too.
    if (!service)
        service = OpenServiceA(manager(), name.c_str(), SERVICE_ALL_ACCESS);
    return service;
}

} // namespace bench
