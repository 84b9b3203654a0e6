// bench_remote: QueryServiceStatus on another computer beside a raw hello round trip over the very
// channel the client opened (its remote shell's command line, the stdio bridge, the daemon socket),
// and the console's refresh of 300 services there. Each figure comes twice: through the test
// stand-in for ssh (no network or cipher), and through the real ssh to Debian's sshd on a network
// namespace of its own, which needs root and is skipped with the reason elsewhere.
#include "GenericService.h"
#include "testing/far_network.h"
#include "testing/two_computers.h"

#include "core/frame.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"

#include <ntsys/scm.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using ntsys::testing::FarNetwork;
using ntsys::testing::TwoComputers;

enum class Route { StandIn, Sshd };

TwoComputers& computers() {
    static auto* both = new TwoComputers();
    return *both;
}

const std::string far = std::string("\\\\") + TwoComputers::remote_name;

// The remote shell of a route.
std::string shell_program(Route route) {
    return route == Route::StandIn ? ntsys::testing::program_path("ntsys_test_remote_shell") : "/usr/bin/ssh";
}

// Points FARPC at the route; the reason when it cannot be taken here.
std::string take(Route route) {
    computers();
    if (route == Route::StandIn) {
        TwoComputers::set_setting("RemoteShell", shell_program(route));
        return {};
    }
    // Made once, and gone with the process: sshd and the namespace are the bench's own.
    static FarNetwork network(computers().local().root() + "/ssh");
    if (!network.problem().empty())
        return (network.skipped() ? "skipped: " : "") + network.problem();
    TwoComputers::set_setting("RemoteShell", shell_program(route));
    return {};
}

// This process's remote shell of a route, read back from the system: its process and command line.
// (The connection of the other route may still be kept, with a shell of its own.)
struct RunningShell {
    pid_t pid = -1;
    std::vector<std::string> arguments;
};
RunningShell running_shell(Route route) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        if (!(fields >> state >> parent) || parent != ::getpid() || state == 'Z')
            continue;
        std::ifstream command(entry.path() / "cmdline");
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(command, argument, '\0');)
            arguments.push_back(argument);
        // The stand-in runs the far command in its own place; only ssh stays itself.
        bool ssh = !arguments.empty() && arguments[0] == shell_program(Route::Sshd);
        if (ssh != (route == Route::Sshd))
            continue;
        for (const auto& argument : arguments)
            if (argument == "--stdio-bridge")
                return {std::stoi(entry.path().filename().string()), arguments};
    }
    return {};
}

// Ends the shell of the kept connection and waits until it has gone (not yet reaped: the client
// does that), so that the next open makes a new connection.
void end_kept_shell(Route route) {
    RunningShell shell = running_shell(route);
    if (shell.pid <= 0)
        return;
    ::kill(shell.pid, SIGKILL);
    std::string stat_path = "/proc/" + std::to_string(shell.pid) + "/stat";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat(stat_path);
        std::string line;
        if (!std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Spawns the shell with its standard streams on `theirs`.
pid_t spawn_shell(std::vector<std::string> arguments, int theirs) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs, 1);
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// A second start of the shell the client runs for FARPC, with hello frames as the floor of a call.
class RawChannel {
  public:
    // Copies the command line of the client's shell for the route, which needs a connection open.
    explicit RawChannel(Route route) {
        std::vector<std::string> arguments = running_shell(route).arguments;
        ntsys::Fd theirs;
        if (arguments.empty() || ntsys::system::socketpair(m_ours, theirs).is_error())
            return;
        m_child = spawn_shell(arguments, theirs.get());
        m_message.mutable_call()->mutable_hello()->set_protocol_version(1);
    }
    ~RawChannel() {
        m_ours.reset();
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    bool ready() const { return m_child > 0; }
    bool round_trip() {
        m_message.mutable_call()->set_serial(++m_serial);
        ntsys::proto::Reply reply;
        return !ntsys::write_frame(m_ours.get(), m_message).is_error() &&
               !ntsys::read_frame(m_ours.get(), reply).is_error() && reply.serial() == m_serial;
    }

  private:
    ntsys::Fd m_ours;
    pid_t m_child = -1;
    ntsys::proto::ClientMessage m_message;
    std::uint64_t m_serial = 0;
};

SC_HANDLE open_far_service(SC_HANDLE manager) {
    SC_HANDLE service = OpenServiceA(manager, "BenchFar", SERVICE_QUERY_STATUS);
    if (!service) {
        SC_HANDLE created =
            CreateServiceA(manager, "BenchFar", "Bench Far", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr,
                           nullptr, nullptr);
        CloseServiceHandle(created);
        service = OpenServiceA(manager, "BenchFar", SERVICE_QUERY_STATUS);
    }
    return service;
}

// QueryServiceStatus through the client and raw round trips in alternating runs of 100, so that
// both see the same load; the counters are their means and the ratio of the two. (Taken one by one
// in turn, the two SSH connections wait on each other's acknowledgements and both figures swing.)
void BM_QueryAgainstRaw(benchmark::State& state, Route route) {
    if (std::string reason = take(route); !reason.empty()) {
        state.SkipWithError(reason.c_str());
        return;
    }
    SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? open_far_service(manager) : nullptr;
    if (!service) {
        state.SkipWithError("cannot open the far service");
        CloseServiceHandle(manager);
        return;
    }
    RawChannel raw(route);
    if (!raw.ready()) {
        state.SkipWithError("no remote shell to copy");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration spent[2]{};
    std::int64_t calls[2]{};
    SERVICE_STATUS status{};
    std::int64_t turn = 0;
    for (auto _ : state) {
        int kind = static_cast<int>((turn++ / 100) % 2);
        auto begin = Clock::now();
        bool done = kind == 0 ? QueryServiceStatus(service, &status) != FALSE : raw.round_trip();
        spent[kind] += Clock::now() - begin;
        ++calls[kind];
        if (!done) {
            state.SkipWithError(kind == 0 ? "QueryServiceStatus" : "raw round trip");
            break;
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    auto mean_us = [&](int kind) {
        return calls[kind] ? std::chrono::duration<double, std::micro>(spent[kind]).count() / calls[kind]
                           : 0.0;
    };
    double query_us = mean_us(0);
    double raw_us = mean_us(1);
    state.counters["query_us"] = query_us;
    state.counters["raw_us"] = raw_us;
    state.counters["ratio"] = raw_us > 0 ? query_us / raw_us : 0;
}
BENCHMARK_CAPTURE(BM_QueryAgainstRaw, stand_in, Route::StandIn)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_QueryAgainstRaw, sshd, Route::Sshd)->UseRealTime()->MinTime(2);

// Opening (and closing) the manager of the far computer: with no connection yet (fresh: the
// shell's start and greeting; the kept connection's shell is ended first, outside the timing), or
// on the connection the previous close kept.
void BM_RemoteOpen(benchmark::State& state, Route route, bool fresh) {
    if (std::string reason = take(route); !reason.empty()) {
        state.SkipWithError(reason.c_str());
        return;
    }
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            end_kept_shell(route);
            state.ResumeTiming();
        }
        SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_CONNECT);
        if (!manager) {
            state.SkipWithError("OpenSCManagerA");
            break;
        }
        CloseServiceHandle(manager);
    }
}
BENCHMARK_CAPTURE(BM_RemoteOpen, stand_in_fresh, Route::StandIn, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RemoteOpen, sshd_fresh, Route::Sshd, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RemoteOpen, stand_in_kept, Route::StandIn, false)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RemoteOpen, sshd_kept, Route::Sshd, false)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

// The console's refresh of the far computer's 300 services. The console opens and closes the
// manager per refresh; the connection kept after the close serves the next refresh, as one held
// open elsewhere in the process (range 1) does.
void BM_RemoteHelmdeskRefresh300(benchmark::State& state, Route route) {
    if (std::string reason = take(route); !reason.empty()) {
        state.SkipWithError(reason.c_str());
        return;
    }
    ensure_far_services();
    SC_HANDLE held = state.range(0) ? OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_CONNECT) : nullptr;
    helmdesk::GenericService client;
    client.ComputerName(u"\\\\FARPC");
    std::int32_t rows = 0;
    for (auto _ : state) {
        auto table = client.GetServiceStatus().object_as<helmdesk::ObjectData>();
        rows = table ? table->DataRows() : 0;
        benchmark::DoNotOptimize(rows);
    }
    if (held)
        CloseServiceHandle(held);
    if (rows < 300)
        state.SkipWithError("the far computer did not list its services");
}
BENCHMARK_CAPTURE(BM_RemoteHelmdeskRefresh300, stand_in, Route::StandIn)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RemoteHelmdeskRefresh300, sshd, Route::Sshd)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
