// bench_threads: the daemon's thread count with 0, 10 and 100 services running, of each kind: an
// ordinary program (sleep) and a program on the dispatcher (the test service), each in a daemon of
// its own so that neither kind's threads count for the other.
#include "testing/test_instance.h"

#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// The process's threads by name, as /proc lists them. A thread takes the name of the one that
// started it until it names itself.
std::map<std::string, int> threads_of(pid_t pid) {
    // Linux keeps one directory per thread here, named by thread id, so counting the entries
    // counts the threads.
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, int> names;
    DIR* tasks = ::opendir(folder.c_str());
    if (!tasks)
        return names;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread that ends before its comm file is opened leaves the name empty and is still
        // counted, under that empty name.
        std::ifstream comm(folder + "/" + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    ::closedir(tasks);
    return names;
}

void print(const char* kind, const std::string& what, pid_t daemon) {
    int all = 0;
    std::string named;
    for (const auto& [name, count] : threads_of(daemon)) {
        all += count;
        named += " " + name + " " + std::to_string(count);
    }
    std::printf("%-22s %-14s %4d threads:%s\n", kind, what.c_str(), all, named.c_str());
}

// Reads the last error itself, so call it before another API call can replace that value.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s: error %lu\n", what.c_str(), static_cast<unsigned long>(GetLastError()));
    std::exit(1);
}

// The quotes keep a program path with spaces in one piece, and the test service is told the name
// it is installed under.
SC_HANDLE create(SC_HANDLE manager, const std::string& name, bool plain) {
    std::string command =
        plain ? std::string("/usr/bin/sleep infinity")
              : "\"" + ntsys::testing::program_path("ntsys_test_service") + "\" --name " + name;
    SC_HANDLE service = CreateServiceA(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!service)
        fail("cannot create " + name);
    // sleep never connects to a service dispatcher, so its service has to be marked as a simple
    // program before it is first started.
    if (plain) {
        char no_environment[2] = {0, 0};
        NTSYS_SERVICE_PROGRAMA program{NTSYS_PROGRAM_SIMPLE, nullptr, no_environment, 0, 0, 0};
        if (!ChangeServiceConfig2A(service, NTSYS_SERVICE_CONFIG_PROGRAM, &program))
            fail("cannot make " + name + " an ordinary program");
    }
    return service;
}

// Waits up to 20 seconds; a failed wait ends the whole benchmark.
void wait_for(SC_HANDLE service, DWORD state) {
    SERVICE_STATUS status{};
    if (!NtsysWaitServiceStatus(service, state, 20000, &status))
        fail("a service did not reach state " + std::to_string(state));
}

void measure(bool plain) {
    ntsys::testing::TestInstance instance;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        fail("cannot open the service control manager");
    std::vector<SC_HANDLE> services;
    // All 100 are installed before the first count, so the figure for 0 running already includes
    // what installed services cost and later differences come from running them.
    for (int at = 0; at < 100; ++at)
        services.push_back(create(manager, "Threads" + std::to_string(at), plain));
    const char* kind = plain ? "ordinary programs" : "dispatcher processes";
    print(kind, "running   0:", instance.daemon_pid());
    // Kept across both sizes: the first pass starts services 0 to 9, the second only 10 to 99.
    // Each one is waited for before the next start, so no start is still under way when the
    // threads are counted.
    size_t running = 0;
    for (size_t count : {10, 100}) {
        for (; running < count; ++running) {
            if (!StartServiceA(services[running], 0, nullptr))
                fail("cannot start a service");
            wait_for(services[running], SERVICE_RUNNING);
        }
        print(kind, "running " + std::to_string(count) + ":", instance.daemon_pid());
    }
    // Every stop is sent before the first wait, so the services end side by side. The result of
    // the stop is not looked at here; the wait in the next loop is what ends the program on
    // failure.
    for (SC_HANDLE service : services) {
        SERVICE_STATUS status{};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
    }
    for (SC_HANDLE service : services) {
        wait_for(service, SERVICE_STOPPED);
        CloseServiceHandle(service);
    }
    // Taken while the daemon still runs, to set beside the first line and show which threads
    // outlast the services.
    print(kind, "stopped again:", instance.daemon_pid());
    CloseServiceHandle(manager);
}

} // namespace

int main() {
    measure(true);
    measure(false);
    return 0;
}
