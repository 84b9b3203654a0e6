// bench_startup [RUNS]: whole-process times of the tools beside a trivial C++ program, run in
// turn so that both see the same load; and the first call on a fresh default root (which starts
// the daemon) beside a warm call.
#include "core/system.h"
#include "scale_tools.h"
#include "support/paired.h"
#include "testing/test_instance.h"

#include <ntsys/scm.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// A fresh default root of its own: the folder XDG_STATE_HOME names.
std::string fresh_state() {
    char pattern[] = "/tmp/bench-state-XXXXXX";
    return ::mkdtemp(pattern);
}

void remove_state(const std::string& state) {
    stop_daemon_of(state + "/ntsys");
    std::filesystem::remove_all(state);
}

double run_on(const Command& command, const std::string& state, int runs) {
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    auto times = bench::run_times(command, runs);
    return times.ms.size() == std::size_t(runs) ? times.median() : -1;
}

// The first call of a tool on a fresh default root, which starts the daemon, paired round by round
// with the median of three warm calls. The warm calls go first every other round, on the previous
// round's root, whose daemon still runs, so that a drift of the load falls on both sides alike.
void first_call(const Command& command, const char* name, int rounds) {
    std::vector<double> firsts, warms, ratios;
    std::string previous;
    for (int round = 0; round < rounds; ++round) {
        std::string state = fresh_state();
        double first = 0, warm = 0;
        if (round % 2 == 1) {
            warm = run_on(command, previous, 3);
            first = run_on(command, state, 1);
        } else {
            first = run_on(command, state, 1);
            warm = run_on(command, state, 3);
        }
        if (!previous.empty())
            remove_state(previous);
        previous = state;
        if (first <= 0 || warm <= 0) {
            std::printf("first call of %s: FAILED\n", name);
            remove_state(previous);
            return;
        }
        firsts.push_back(first);
        warms.push_back(warm);
        ratios.push_back(first / warm);
    }
    remove_state(previous);
    std::printf("first call on a fresh default root, %d roots, load %.1f:\n", rounds, bench::load_average());
    std::printf("  first %-26s %8.3f ms\n  warm  %-26s %8.3f ms   first / warm: min %.2f median %.2f\n", name,
                ::bench::median(firsts), name, ::bench::median(warms),
                *std::min_element(ratios.begin(), ratios.end()), ::bench::median(ratios));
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
