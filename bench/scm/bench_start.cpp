// Starting a service until it reports running, beside spawning the same program by hand with a
// channel and waiting for its first message.
#include "bench_setup.h"

#include "core/fd.h"
#include "core/frame.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

bool wait_for_state(SC_HANDLE service, DWORD wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    SERVICE_STATUS status{};
    while (std::chrono::steady_clock::now() < deadline) {
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == wanted)
            return true;
    }
    return false;
}

void BM_StartServiceToRunning(benchmark::State& state) {
    SC_HANDLE service = bench::test_service("BenchStart");
    for (auto _ : state) {
        if (!StartServiceA(service, 0, nullptr) || !wait_for_state(service, SERVICE_RUNNING)) {
            state.SkipWithError("start");
            return;
        }
        state.PauseTiming();
        SERVICE_STATUS status{};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        if (!wait_for_state(service, SERVICE_STOPPED)) {
            state.SkipWithError("stop");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartServiceToRunning)->Unit(benchmark::kMillisecond);

// The same program started here with the channel on descriptor 3, until its dispatcher speaks.
void BM_SpawnToFirstMessage(benchmark::State& state) {
    std::string program = ntsys::testing::program_path("ntsys_test_service");
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.emplace_back("NTSYS_SERVICE_CHANNEL=3");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string name_option = "--name", name = "BenchSpawn";
    char* argv[] = {program.data(), name_option.data(), name.data(), nullptr};
    for (auto _ : state) {
        ntsys::Fd ours, theirs;
        (void)ntsys::system::socketpair(ours, theirs);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
        pid_t pid = 0;
        int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ntsys::proto::ServiceChannelToManager first;
        if (spawned != 0 || ntsys::read_frame(ours.get(), first).is_error()) {
            state.SkipWithError("spawn");
            return;
        }
        state.PauseTiming();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpawnToFirstMessage)->Unit(benchmark::kMillisecond);

} // namespace
