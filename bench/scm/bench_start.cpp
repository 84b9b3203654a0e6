// Starting a service until it reports running, beside spawning a trivial program and waiting for its
// first message: what a start costs beyond the least any start can cost. Two more pairs say where the
// difference goes: the service program alone, spawned as the manager spawns it until its dispatcher's
// first message, beside the trivial program; and the whole start beside that program alone, which is
// what the manager and its round trips add. Last, the start of the same program linked statically,
// which loads no libraries but the C library's.
#include "bench_setup.h"

#include "core/fd.h"
#include "support/paired.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD state_wait_ms = 10000;

double micros_since(Clock::time_point begin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// Start to running, the client waiting in the daemon for the state (which also ends when the
// service stops instead); the stop that makes the next start possible is not timed.
double start_to_running(SC_HANDLE service) {
    SERVICE_STATUS status{};
    auto begin = Clock::now();
    if (!StartServiceA(service, 0, nullptr) ||
        !NtsysWaitServiceStatus(service, SERVICE_RUNNING, state_wait_ms, &status) ||
        status.dwCurrentState != SERVICE_RUNNING)
        return -1;
    double spent = micros_since(begin);
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    return NtsysWaitServiceStatus(service, SERVICE_STOPPED, state_wait_ms, &status) ? spent : -1;
}

// A program spawned with a socket on descriptor 3, as the manager hands a service its channel, and
// its standard output and errors thrown away.
class FirstMessage {
  public:
    FirstMessage(std::string program, std::vector<std::string> arguments, bool as_service)
        : m_program(std::move(program)), m_arguments(std::move(arguments)) {
        for (char** entry = environ; *entry; ++entry) {
            if (std::strncmp(*entry, "NTSYS_SERVICE_CHANNEL=", 22) != 0)
                m_environment.emplace_back(*entry);
        }
        if (as_service)
            m_environment.emplace_back("NTSYS_SERVICE_CHANNEL=3");
    }

    // From posix_spawn until the program's first byte arrives; its end is not timed.
    double operator()() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return -1;
        ntsys::Fd ours(ends[0]), theirs(ends[1]);
        ntsys::Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
        posix_spawn_file_actions_adddup2(&actions, null.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, null.get(), 2);
        std::vector<char*> argv{m_program.data()};
        for (auto& argument : m_arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : m_environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        auto begin = Clock::now();
        pid_t pid = 0;
        int spawned = ::posix_spawn(&pid, m_program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        theirs.reset();
        char first = 0;
        bool heard = spawned == 0 && ::read(ours.get(), &first, 1) == 1;
        double spent = micros_since(begin);
        // A service program whose channel closes gives up its dispatcher and ends.
        ours.reset();
        if (spawned == 0)
            ::waitpid(pid, nullptr, 0);
        return heard ? spent : -1;
    }

  private:
    std::string m_program;
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
};

} // namespace

void measure_start(int rounds) {
    constexpr int starts_a_block = 20;
    SC_HANDLE service = bench::test_service("BenchStart");
    FirstMessage trivial(ntsys::testing::program_path("bench_first_message"), {}, false);
    FirstMessage program_alone(ntsys::testing::program_path("ntsys_test_service"), {"--name", "BenchStart"},
                               true);
    auto start = [&] { return start_to_running(service); };
    bench::print("StartServiceA until SERVICE_RUNNING", "trivial program's spawn to first message",
                 bench::paired_timed(rounds, starts_a_block, start, trivial), rounds);
    bench::print("service program's spawn to first message", "trivial program's spawn to first message",
                 bench::paired_timed(rounds, starts_a_block, program_alone, trivial), rounds);
    bench::print("StartServiceA until SERVICE_RUNNING", "service program's spawn to first message",
                 bench::paired_timed(rounds, starts_a_block, start, program_alone), rounds);
    // What the dynamic loading costs: the same program with everything it uses linked in.
    SC_HANDLE linked_in = bench::test_service("BenchStaticStart", "bench_static_service");
    bench::print("StartServiceA, the program linked statically", "trivial program's spawn to first message",
                 bench::paired_timed(
                     rounds, starts_a_block, [&] { return start_to_running(linked_in); }, trivial),
                 rounds);
}
