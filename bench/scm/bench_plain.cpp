// Ordinary programs as services, each figure beside its baseline in the same run, interleaved
// round by round, with the ratio of each pair: a simple service's StartServiceA to running against
// posix_spawn and exec of the same program; QueryServiceStatus of a service while another one's
// program writes 100,000 lines a second against the same query while that program is stopped.
#include "testing/test_instance.h"

#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Sorts its own copy, so the caller's values keep the order that pairs them in report(). Needs at
// least one value; of an even number it takes the upper middle one.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Both vectors must be equally long, with the same index coming from the same round. The ratio is
// taken per pair and then its median, which is not the ratio of the medians: 10, 40, 30 against
// 10, 20, 30 gives ratios 1, 2, 1 and a median of 1, where the medians alone would give 1.5.
void report(const char* figure, const std::vector<double>& measured, const char* baseline,
            const std::vector<double>& base) {
    std::vector<double> ratios;
    for (size_t at = 0; at < measured.size(); ++at)
        ratios.push_back(measured[at] / base[at]);
    std::printf("%-44s min %9.1f us  median %9.1f us\n", figure, minimum(measured), median(measured));
    std::printf("%-44s min %9.1f us  median %9.1f us\n", baseline, minimum(base), median(base));
    std::printf("%-44s min %9.2f     median %9.2f     (%zu pairs)\n\n", "ratio of each pair", minimum(ratios),
                median(ratios), ratios.size());
}

// Creates the service and then marks its program as a simple one, both before any start. A failure
// of either ends the benchmark, so callers can use the handle unchecked.
SC_HANDLE plain_service(SC_HANDLE manager, const char* name, const std::string& command_line) {
    SC_HANDLE service = CreateServiceA(manager, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command_line.c_str(),
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    char no_environment[2] = {0, 0};
    NTSYS_SERVICE_PROGRAMA program{NTSYS_PROGRAM_SIMPLE, nullptr, no_environment, 0, 0, 0};
    if (!service || !ChangeServiceConfig2A(service, NTSYS_SERVICE_CONFIG_PROGRAM, &program)) {
        std::fprintf(stderr, "cannot install %s: error %lu\n", name,
                     static_cast<unsigned long>(GetLastError()));
        std::exit(1);
    }
    return service;
}

void stop(SC_HANDLE service) {
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    // The control may return while the service is still stopping, so the wait of up to 10 seconds
    // is what decides. Without it the next round's start could meet a service that has not ended.
    if (!NtsysWaitServiceStatus(service, SERVICE_STOPPED, 10000, &status)) {
        std::fprintf(stderr, "a service did not stop\n");
        std::exit(1);
    }
}

// A simple service is running once StartServiceA has returned; that is checked after the clock.
double start(SC_HANDLE service) {
    auto began = Clock::now();
    BOOL started = StartServiceA(service, 0, nullptr);
    // Taken before the status query, so the check adds nothing to the figure.
    double taken = micros(Clock::now() - began);
    SERVICE_STATUS status{};
    if (!started || !QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_RUNNING) {
        std::fprintf(stderr, "a start failed: error %lu\n", static_cast<unsigned long>(GetLastError()));
        std::exit(1);
    }
    return taken;
}

// posix_spawn returns once the child has exec'd, as the service's start does.
double spawn_once(const std::string& program) {
    // The same argument the service's command line has, so both sides run the same program. Such a
    // sleep does not end by itself, which is why it is killed and reaped once the time is taken.
    std::string argument = "infinity";
    char* argv[] = {const_cast<char*>(program.c_str()), argument.data(), nullptr};
    pid_t pid = 0;
    auto began = Clock::now();
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "posix_spawn failed\n");
        std::exit(1);
    }
    double taken = micros(Clock::now() - began);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return taken;
}

void start_against_spawn(SC_HANDLE manager, int rounds) {
    SC_HANDLE service = plain_service(manager, "BenchSleep", "/usr/bin/sleep infinity");
    std::vector<double> starts, spawns;
    // The first five rounds warm up both sides and are not kept, so asking for 120 gives 125
    // rounds and 120 pairs.
    for (int round = 0; round < rounds + 5; ++round) {
        // The order swaps each round, so neither side always runs on a warmer machine.
        double spawned = 0, started = 0;
        for (int side = 0; side < 2; ++side) {
            // Round 0 spawns first and then starts the service; round 1 has side 0 odd in the sum
            // and starts the service first.
            if ((side + round) % 2 == 0) {
                spawned = spawn_once("/usr/bin/sleep");
            } else {
                started = start(service);
                // Outside the time that start() returns, but needed in each round, as the next one
                // has to start a stopped service.
                stop(service);
            }
        }
        if (round >= 5) {
            starts.push_back(started);
            spawns.push_back(spawned);
        }
    }
    report("StartServiceA to running (simple, sleep)", starts, "posix_spawn and exec of sleep", spawns);
}

// Times each query on its own and gives the median, so a few queries that were interrupted do not
// shift the block's figure. The count must be above zero.
double query_block(SC_HANDLE service, int count) {
    std::vector<double> each;
    SERVICE_STATUS status{};
    for (int at = 0; at < count; ++at) {
        auto began = Clock::now();
        QueryServiceStatus(service, &status);
        each.push_back(micros(Clock::now() - began));
    }
    return median(each);
}

void query_against_flood(SC_HANDLE manager, int rounds) {
    SC_HANDLE quiet = plain_service(manager, "BenchQuiet", "/usr/bin/sleep infinity");
    // 100,000 lines a second: 1,000 lines every 10 ms, paced by the clock.
    SC_HANDLE flood = plain_service(manager, "BenchFlood",
                                    "/usr/bin/python3 -c \"import sys,time\nline=b'a line of output from the "
                                    "flood\\n'*1000\nt=time.monotonic()\n"
                                    "while True:\n sys.stdout.buffer.write(line); sys.stdout.flush(); "
                                    "t+=0.01; time.sleep(max(0,t-time.monotonic()))\"");
    // Runs through all the rounds, so the flood is the only thing that differs between the two
    // blocks of a pair.
    start(quiet);
    std::vector<double> flooded, idle;
    for (int round = 0; round < rounds; ++round) {
        idle.push_back(query_block(quiet, 2000));
        start(flood);
        // Gives the interpreter time to load and begin writing, so that the queries meet the flood
        // and not its start-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        flooded.push_back(query_block(quiet, 2000));
        // Must have ended before the next round, whose first block is the idle one.
        stop(flood);
    }
    report("QueryServiceStatus, 100,000 lines/s elsewhere", flooded, "QueryServiceStatus, nothing else",
           idle);
    stop(quiet);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so a round is run in any case.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    ntsys::testing::TestInstance instance;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        std::fprintf(stderr, "cannot open the service control manager\n");
        return 1;
    }
    // Starts get more rounds than query blocks, each of which already holds 2,000 samples. The
    // default of 30 makes 120 pairs of starts and 30 / 3 + 1 = 11 pairs of blocks; the + 1 keeps
    // at least one pair when rounds is 1 or 2, as median() needs a value.
    start_against_spawn(manager, rounds * 4);
    query_against_flood(manager, rounds / 3 + 1);
    return 0;
}
