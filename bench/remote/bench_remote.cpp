// bench_remote: QueryServiceStatus on another computer, reached through the remote shell, beside
// a raw hello round trip over a channel of the same shape (shell, stdio bridge, daemon socket).
// The remote shell is the test stand-in, so no network or SSH cipher is in either figure.
#include "GenericService.h"
#include "two_computers.h"

#include "frame.h"
#include "ntsys.pb.h"
#include "system.h"

#include <ntsys/scm.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>

extern char** environ;

namespace {

using ntsys::testing::TwoComputers;

TwoComputers& computers() {
    static auto* both = new TwoComputers();
    return *both;
}

const std::string far = std::string("\\\\") + TwoComputers::remote_name;

// The floor: hello frames over the stand-in shell and the far side's stdio bridge.
void BM_RawRoundTripOverShell(benchmark::State& state) {
    ntsys::Fd ours, theirs;
    if (ntsys::system::socketpair(ours, theirs).is_error()) {
        state.SkipWithError("socketpair");
        return;
    }
    std::string shell = ntsys::testing::program_path("ntsys_test_remote_shell");
    std::string daemon = ntsys::testing::program_path("ntsysd");
    std::string root = computers().remote().root();
    std::vector<std::string> arguments = {shell,    "--", TwoComputers::remote_name, daemon, "--stdio-bridge",
                                          "--root", root};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, shell.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    theirs.reset();
    if (spawned != 0) {
        state.SkipWithError("spawn");
        return;
    }
    ntsys::proto::ClientMessage message;
    message.mutable_call()->mutable_hello()->set_protocol_version(1);
    std::uint64_t serial = 0;
    for (auto _ : state) {
        message.mutable_call()->set_serial(++serial);
        ntsys::proto::Reply reply;
        if (ntsys::write_frame(ours.get(), message).is_error() ||
            ntsys::read_frame(ours.get(), reply).is_error()) {
            state.SkipWithError("round trip");
            break;
        }
    }
    ours.reset();
    int status = 0;
    ::waitpid(child, &status, 0);
}
BENCHMARK(BM_RawRoundTripOverShell);

void BM_RemoteQueryServiceStatus(benchmark::State& state) {
    computers();
    SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, "BenchFar", SERVICE_QUERY_STATUS) : nullptr;
    if (manager && !service) {
        SC_HANDLE created =
            CreateServiceA(manager, "BenchFar", "Bench Far", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr,
                           nullptr, nullptr);
        CloseServiceHandle(created);
        service = OpenServiceA(manager, "BenchFar", SERVICE_QUERY_STATUS);
    }
    if (!service) {
        state.SkipWithError("cannot open the far service");
        return;
    }
    SERVICE_STATUS status{};
    for (auto _ : state) {
        if (!QueryServiceStatus(service, &status)) {
            state.SkipWithError("QueryServiceStatus");
            break;
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}
BENCHMARK(BM_RemoteQueryServiceStatus);

// Opening the manager of the far computer with no connection yet: the shell's start and greeting.
void BM_RemoteFirstOpen(benchmark::State& state) {
    computers();
    for (auto _ : state) {
        SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_CONNECT);
        if (!manager) {
            state.SkipWithError("OpenSCManagerA");
            break;
        }
        CloseServiceHandle(manager);
    }
}
BENCHMARK(BM_RemoteFirstOpen)->Unit(benchmark::kMillisecond);

// Creates 300 services on the far computer once, by speaking to it as a client there.
void ensure_far_services() {
    static bool made = [] {
        SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
        for (int i = 0; manager && i < 300; ++i) {
            std::string name = "FarRefresh" + std::to_string(i);
            SC_HANDLE service =
                CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                               "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
            if (service)
                CloseServiceHandle(service);
        }
        if (manager)
            CloseServiceHandle(manager);
        return true;
    }();
    (void)made;
}

// The console's refresh of the far computer's 300 services, its connection made anew each time
// as the console opens and closes the manager per refresh.
void BM_RemoteHelmdeskRefresh300(benchmark::State& state) {
    computers();
    ensure_far_services();
    helmdesk::GenericService client;
    client.ComputerName(u"\\\\FARPC");
    std::int32_t rows = 0;
    for (auto _ : state) {
        auto table = client.GetServiceStatus().object_as<helmdesk::ObjectData>();
        rows = table ? table->DataRows() : 0;
        benchmark::DoNotOptimize(rows);
    }
    if (rows < 300)
        state.SkipWithError("the far computer did not list its services");
}
BENCHMARK(BM_RemoteHelmdeskRefresh300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
