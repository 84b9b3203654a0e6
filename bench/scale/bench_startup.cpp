// bench_startup [RUNS]: whole-process times of the tools beside a trivial C++ program, run in
// turn so that both see the same load; and the first call on a fresh default root (which starts
// the daemon) beside a warm call.
#include "core/system.h"
#include "scale_tools.h"
#include "testing/test_instance.h"

#include <ntsys/scm.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using ntsys::testing::program_path;

namespace {

using Command = std::vector<std::string>;

// Runs the commands interleaved, one run of each in turn, so that a change of load hits all alike.
std::vector<bench::Times> interleaved(const std::vector<Command>& commands, int runs,
                                      std::vector<bench::Times>& cpu) {
    std::vector<bench::Times> times(commands.size());
    cpu.resize(commands.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < commands.size(); ++i) {
            auto one = bench::run_times(commands[i], 1, &cpu[i]);
            times[i].ms.insert(times[i].ms.end(), one.ms.begin(), one.ms.end());
        }
    }
    return times;
}

void tools(int runs) {
    ntsys::testing::TestInstance instance;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateServiceA(manager, "Startup", "Start-up benchmark", SERVICE_QUERY_STATUS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    std::vector<Command> commands = {
        {program_path("bench_trivial")},
        {program_path("sc"), "query", "Startup"},
        {program_path("reg"), "query", "HKLM\\System\\CurrentControlSet\\Services\\Startup"},
    };
    std::vector<bench::Times> cpu;
    auto times = interleaved(commands, runs, cpu);
    std::printf(
        "tool start-up, %d runs each, load %.1f (wall time, then the process's own processor time):\n", runs,
        bench::load_average());
    const char* names[] = {"trivial C++ program", "sc query Startup", "reg query HKLM\\...\\Startup"};
    for (size_t i = 0; i < times.size(); ++i) {
        std::printf("  %-28s wall %s %5.2fx\n  %-28s  cpu %s %5.2fx\n", names[i], times[i].text().c_str(),
                    times[i].median() / times[0].median(), "", cpu[i].text().c_str(),
                    cpu[i].median() / cpu[0].median());
    }
}

// Ends the daemon that serves the root, found by the socket's peer.
void stop_daemon_of(const std::string& root) {
    auto fd = ntsys::system::unix_connect(root + "/run/ntsysd.sock");
    if (fd.is_error())
        return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.value().get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
        ::kill(peer.pid, SIGTERM);
        ntsys::testing::wait_until([&] { return ::kill(peer.pid, 0) != 0; }, std::chrono::seconds(10));
    }
}

// The first call of a tool on a fresh default root, which starts the daemon, beside its warm calls.
void first_call(const Command& command, const char* name, int runs) {
    bench::Times first, warm;
    for (int run = 0; run < runs; ++run) {
        char pattern[] = "/tmp/bench-state-XXXXXX";
        std::string state = ::mkdtemp(pattern);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        auto cold = bench::run_times(command, 1);
        auto again = bench::run_times(command, 3);
        first.ms.push_back(cold.ms.empty() ? 0 : cold.ms[0]);
        warm.ms.push_back(again.median());
        stop_daemon_of(state + "/ntsys");
        std::filesystem::remove_all(state);
    }
    std::printf("first call on a fresh default root, %d roots, load %.1f:\n", runs, bench::load_average());
    std::printf("  first %-26s %s\n  warm  %-26s %s  first / warm %.2f\n", name, first.text().c_str(), name,
                warm.text().c_str(), first.median() / warm.median());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<long> counts = {50};
    if (auto done =
            bench::read_counts(argc, argv,
                               "Usage: bench_startup [RUNS]\n"
                               "Times sc, reg and eventvwr as whole processes beside bench_trivial, a C++ "
                               "program that prints a line (RUNS each, default 50),\nand the first call "
                               "on a fresh default root beside a warm call.\n",
                               counts))
        return *done;
    int runs = static_cast<int>(counts[0]);
    ::unsetenv("NTSYS_ROOT");
    int roots = runs / 5 > 0 ? runs / 5 : 1;
    first_call({program_path("reg"), "query", "HKLM\\System"}, "reg query HKLM\\System", roots);
    first_call({program_path("sc"), "query"}, "sc query", roots);
    tools(runs);
    return 0;
}
