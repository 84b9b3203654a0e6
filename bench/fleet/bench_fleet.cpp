// bench_fleet: a hundred computers of a fleet made here (network namespaces on one bridge, each with
// sshd, Avahi and a daemon), reached through the real ssh. One status query on every computer over
// kept connections beside the same query on one; the first one with its SSH handshakes beside one
// handshake; 10 computers cut off; 5% loss; the client's memory and descriptors with 100 kept
// connections, and after they have been idle. Needs root; says why and ends otherwise.
#include "support/paired.h"
#include "testing/fleet.h"
#include "testing/temporary_folder.h"
#include "testing/two_computers.h"

#include "client/idle_connections.h"

#include <ntsys/sc_handle.h>
#include <ntsys/scm.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ntsys::testing::Fleet;
using Clock = std::chrono::steady_clock;

constexpr unsigned fleet_size = 100;
constexpr unsigned at_once = 16; // As the tools work on many computers.
constexpr unsigned call_limit_s = 10;

// One call's result: whether it worked, and how long it took.
struct Call {
    bool ok = false;
    double seconds = 0;
};

Call query(const std::string& computer) {
    auto begin = Clock::now();
    ntsys::ScHandle manager(OpenSCManagerA(computer.c_str(), nullptr, SC_MANAGER_CONNECT));
    bool ok = false;
    if (manager) {
        ntsys::ScHandle service(OpenServiceA(manager.get(), "FleetService1", SERVICE_QUERY_STATUS));
        SERVICE_STATUS status{};
        ok = service && QueryServiceStatus(service.get(), &status);
    }
    return {ok, std::chrono::duration<double>(Clock::now() - begin).count()};
}

// The query on each computer, at most at_once at the same time.
std::vector<Call> query_all(const std::vector<std::string>& computers) {
    std::vector<Call> calls(computers.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::min<size_t>(at_once, computers.size()); ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < computers.size();)
                calls[i] = query(computers[i]);
        });
    for (auto& worker : workers)
        worker.join();
    return calls;
}

bool all_ok(const std::vector<Call>& calls) {
    return std::all_of(calls.begin(), calls.end(), [](const Call& call) { return call.ok; });
}

// Run in a forked child, whose client has no connection yet: every one is made anew.
double fresh(const std::vector<std::string>& computers) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return -1;
    pid_t child = ::fork();
    if (child == 0) {
        auto begin = Clock::now();
        bool ok = all_ok(query_all(computers));
        double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
        double result = ok ? us : -1;
        (void)!::write(pipe_fds[1], &result, sizeof(result));
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    double result = -1;
    if (::read(pipe_fds[0], &result, sizeof(result)) != sizeof(result))
        result = -1;
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

long open_descriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

void report(const char* what, const bench::Paired& paired, double goal) {
    if (paired.failed) {
        std::printf("%-48s FAILED: a call failed\n", what);
        return;
    }
    std::printf("%-48s %10.0f us vs %8.0f us  ratio min %.2f median %.2f (goal <= %.2f)\n", what,
                paired.figure_us, paired.baseline_us, paired.min_ratio, paired.median_ratio, goal);
}

} // namespace

int main() {
    std::printf("bench_fleet: %u computers, %u at a time, on %u cores\n", fleet_size, at_once,
                std::thread::hardware_concurrency());
    if (std::string reason = ntsys::testing::fleet_skip_reason(fleet_size); !reason.empty()) {
        std::printf("skipped: %s\n", reason.c_str());
        return 0;
    }
    ntsys::testing::TemporaryFolder folder("bench-fleet");
    auto started = Clock::now();
    Fleet fleet(fleet_size, folder.path() + "/fleet");
    if (!fleet.problem().empty() || !fleet.map_all()) {
        std::printf("the fleet did not start: %s\n", fleet.problem().c_str());
        return 1;
    }
    ntsys::testing::TwoComputers::set_setting("CallTimeout", call_limit_s);
    std::printf("fleet started in %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
    std::vector<std::string> all;
    for (unsigned i = 0; i < fleet_size; ++i)
        all.push_back("\\\\" + Fleet::name(i));
    const std::vector<std::string> one = {all.front()};

    // The first query, handshakes included, in children of their own.
    auto first = bench::paired_timed(
        3, 1, [&] { return fresh(all); }, [&] { return fresh(one); });
    report("first query on 100 (handshakes) vs on 1", first, double(fleet_size) / at_once * 1.5);

    // Kept connections: made once, then each round queries them again.
    if (!all_ok(query_all(all))) {
        std::printf("a computer did not answer\n");
        return 1;
    }
    long rss_before = resident_kib();
    long fds_before = open_descriptors();
    auto kept = bench::paired_timed(9, 1, bench::timed([&] { return all_ok(query_all(all)); }),
                                    bench::timed([&] { return all_ok(query_all(one)); }));
    report("query on 100 kept connections vs on 1", kept, 3.0);
    std::printf("client with %u kept connections: resident %ld KiB, %ld descriptors open\n", fleet_size,
                rss_before, fds_before);

    // 10 of 100 cut off: the 90 answer, the 10 fail within the call limit.
    for (unsigned i = 0; i < fleet_size; i += 10)
        fleet.cut_off(i);
    auto cut_begin = Clock::now();
    auto calls = query_all(all);
    double cut_s = std::chrono::duration<double>(Clock::now() - cut_begin).count();
    unsigned answered = 0, late = 0;
    double longest_failed = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        answered += calls[i].ok;
        if (!calls[i].ok)
            longest_failed = std::max(longest_failed, calls[i].seconds);
        late += calls[i].seconds > call_limit_s + 0.5;
    }
    std::printf("10 cut off: %u of 100 answered; failed ones took at most %.1f s (limit %u s); %u past the "
                "limit; the run %.1f s\n",
                answered, longest_failed, call_limit_s, late, cut_s);
    for (unsigned i = 0; i < fleet_size; ++i)
        fleet.heal(i);

    // 5% loss on every computer, over new connections (the cut ones broke): 5 rounds of 100.
    for (unsigned i = 0; i < fleet_size; ++i)
        fleet.lose(i, 5);
    unsigned tried = 0, worked = 0;
    double longest = 0;
    for (int round = 0; round < 5; ++round)
        for (const auto& call : query_all(all)) {
            ++tried;
            worked += call.ok;
            longest = std::max(longest, call.seconds);
        }
    std::printf("5%% loss: %u of %u calls worked (%.1f%%, goal >= 95%%); longest %.2f s (limit %u s)\n",
                worked, tried, 100.0 * worked / tried, longest, call_limit_s);
    for (unsigned i = 0; i < fleet_size; ++i)
        fleet.heal(i);

    // Idle connections close: after the idle time, what the client still holds.
    std::this_thread::sleep_for(ntsys::client::idle_connection_time + std::chrono::seconds(2));
    std::printf("after %lld s idle: resident %ld KiB, %ld descriptors open\n",
                static_cast<long long>(ntsys::client::idle_connection_time.count()) + 2, resident_kib(),
                open_descriptors());
    return 0;
}
