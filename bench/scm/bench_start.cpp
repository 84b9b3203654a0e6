// Starting a service until it reports running, beside spawning a trivial program with a pipe and
// waiting for its first message: what a start costs beyond the least any start can cost.
#include "bench_setup.h"

#include "core/fd.h"
#include "support/paired.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool wait_for_state(SC_HANDLE service, DWORD wanted) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    SERVICE_STATUS status{};
    while (Clock::now() < deadline) {
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == wanted)
            return true;
    }
    return false;
}

double micros_since(Clock::time_point begin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// Start to running, timed; the stop that makes the next start possible is not.
double start_to_running(SC_HANDLE service) {
    auto begin = Clock::now();
    if (!StartServiceA(service, 0, nullptr) || !wait_for_state(service, SERVICE_RUNNING))
        return -1;
    double spent = micros_since(begin);
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    return wait_for_state(service, SERVICE_STOPPED) ? spent : -1;
}

// posix_spawn of the trivial program with a pipe on descriptor 3, until its byte arrives; the wait
// for its end is not timed.
double spawn_to_first_message(const std::string& program) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    ntsys::Fd ours(ends[0]), theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    auto begin = Clock::now();
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    theirs.reset();
    char ready = 0;
    bool heard = spawned == 0 && ::read(ours.get(), &ready, 1) == 1;
    double spent = micros_since(begin);
    if (spawned == 0)
        ::waitpid(pid, nullptr, 0);
    return heard ? spent : -1;
}

} // namespace

void measure_start(int rounds) {
    SC_HANDLE service = bench::test_service("BenchStart");
    std::string trivial = ntsys::testing::program_path("bench_first_message");
    bench::print("StartServiceA until SERVICE_RUNNING", "trivial program's spawn to first message",
                 bench::paired_timed(
                     rounds, 20, [&] { return start_to_running(service); },
                     [&] { return spawn_to_first_message(trivial); }),
                 rounds);
}
