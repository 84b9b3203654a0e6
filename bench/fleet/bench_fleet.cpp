// bench_fleet: a hundred computers of a fleet made here (network namespaces on one bridge, each with
// sshd, Avahi and a daemon), reached through the real ssh. One status query on every computer over
// kept connections beside the same query on one; the first one with its SSH handshakes beside one
// handshake; 10 computers cut off; 5% loss; the client's memory and descriptors with 100 kept
// connections, and after they have been idle; the console's refresh of 300 services on a computer
// 100 ms away each way. Needs root; says why and ends otherwise. Parts may be named on the command
// line (first, kept, faults, idle, refresh) to run only those.
#include "GenericService.h"
#include "support/paired.h"
#include "testing/fleet.h"
#include "testing/temporary_folder.h"
#include "testing/two_computers.h"

#include "client/daemon_connection.h"
#include "client/idle_connections.h"

#include <ntsys/sc_handle.h>
#include <ntsys/scm.h>
#include <ntsys/text.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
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

// The query on each computer, at most `bound` at the same time.
std::vector<Call> query_all(const std::vector<std::string>& computers, unsigned bound = at_once) {
    std::vector<Call> calls(computers.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::min<size_t>(bound, computers.size()); ++w)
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

// Processor seconds used so far by this process and the ssh, sshd and ntsysd under it: the fleet's
// programs are its children (each computer's sshd and daemon), and so are the ssh clients, the far
// sshd sessions and the stdio bridges they start, so a query's whole cost is in here.
double tree_cpu_seconds() {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, double> seconds;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string pid_text = entry.path().filename().string();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field && values.size() < 15)
            values.push_back(field);
        if (values.size() < 15)
            continue;
        pid_t pid = std::stoi(pid_text);
        parents[pid] = std::stoi(values[1]);
        // Only the programs on a query's way: Avahi and the buses browse on their own.
        std::string name = line.substr(line.find('(') + 1, line.rfind(')') - line.find('(') - 1);
        if (name != "ssh" && name != "sshd" && name != "ntsysd" && pid != ::getpid())
            continue;
        // utime, stime, and what its waited-for children used.
        seconds[pid] =
            (std::stod(values[11]) + std::stod(values[12]) + std::stod(values[13]) + std::stod(values[14])) /
            tick;
    }
    double total = 0;
    for (const auto& [pid, used] : seconds) {
        for (pid_t up = pid; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up == ::getpid()) {
                total += used;
                break;
            }
        }
    }
    return total;
}

void report(const char* what, const bench::Paired& paired, double goal) {
    if (paired.failed) {
        std::printf("%-48s FAILED: a call failed\n", what);
        return;
    }
    std::printf("%-48s %10.0f us vs %8.0f us  ratio min %.2f median %.2f (goal <= %.2f)\n", what,
                paired.figure_us, paired.baseline_us, paired.min_ratio, paired.median_ratio, goal);
}

// The far computer of the console's refresh, and how many services it holds then.
constexpr unsigned refresh_computer = fleet_size - 1;
constexpr unsigned refresh_services = 300;

// Adds services on the computer until it holds refresh_services (before any delay: 297 creations).
bool add_refresh_services(const std::string& computer) {
    ntsys::ScHandle manager(OpenSCManagerA(computer.c_str(), nullptr, SC_MANAGER_ALL_ACCESS));
    for (unsigned i = Fleet::services_each; manager && i < refresh_services; ++i) {
        std::string name = "FleetRefresh" + std::to_string(i);
        ntsys::ScHandle service(CreateServiceA(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
        if (!service)
            return false;
    }
    return bool(manager);
}

// One refresh as the console makes it; microseconds, or negative when it did not list them all.
double refresh(const std::string& computer) {
    helmdesk::GenericService client;
    client.ComputerName(ntsys::to_utf16(computer));
    auto begin = Clock::now();
    auto table = client.GetServiceStatus().object_as<helmdesk::ObjectData>();
    double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    return table && table->DataRows() >= std::int32_t(refresh_services) ? us : -1;
}

// The console's refresh of 300 services 100 ms away each way, beside one status query there: the
// ratio is how many such round trips a refresh costs.
void refresh_far_services(Fleet& fleet, const std::string& computer) {
    if (std::string reason = ntsys::testing::fleet_delay_skip_reason(); !reason.empty()) {
        std::printf("refresh: skipped: %s\n", reason.c_str());
        return;
    }
    if (!fleet.delay(refresh_computer, 100)) {
        std::printf("refresh: the delay could not be made\n");
        return;
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return;
    // The first, with its SSH handshake over the delay, in a child that has no connection yet.
    if (pid_t child = ::fork(); child == 0) {
        double us = refresh(computer);
        (void)!::write(pipe_fds[1], &us, sizeof(us));
        ::_exit(0);
    } else {
        double us = -1;
        if (::read(pipe_fds[0], &us, sizeof(us)) != sizeof(us))
            us = -1;
        ::waitpid(child, nullptr, 0);
        std::printf("first refresh of %u services 100 ms away (SSH handshake included): %.0f ms\n",
                    refresh_services, us / 1000);
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ntsys::ScHandle manager(OpenSCManagerA(computer.c_str(), nullptr, SC_MANAGER_CONNECT));
    ntsys::ScHandle service(OpenServiceA(manager.get(), "FleetService1", SERVICE_QUERY_STATUS));
    std::uint64_t trips_before = ntsys::client::round_trips();
    if (refresh(computer) < 0) {
        std::printf("refresh: the far computer did not list its %u services\n", refresh_services);
        return;
    }
    std::uint64_t trips = ntsys::client::round_trips() - trips_before;
    SERVICE_STATUS status{};
    auto paired = bench::paired_timed(
        5, 1, [&] { return refresh(computer); },
        bench::timed([&] { return QueryServiceStatus(service.get(), &status) != FALSE; }));
    if (paired.failed) {
        std::printf("refresh: a refresh or a query failed\n");
        return;
    }
    std::printf(
        "Helmdesk refresh of %u services 100 ms away: %.0f ms (goal <= 3000 ms), %llu round trips (both "
        "computers' daemons); "
        "a status query there %.0f ms; ratio min %.2f median %.2f\n",
        refresh_services, paired.figure_us / 1000, static_cast<unsigned long long>(trips),
        paired.baseline_us / 1000, paired.min_ratio, paired.median_ratio);
}

// 10 of 100 cut off: the 90 answer, the 10 fail within the call limit; then 5% loss everywhere.
void faults(Fleet& fleet, const std::vector<std::string>& all) {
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

    // Over new connections (the cut ones broke): 5 rounds of 100.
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
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> parts(argv + 1, argv + argc);
    auto runs = [&](const char* part) {
        return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
    };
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

    if (runs("refresh") && !add_refresh_services(all[refresh_computer])) {
        std::printf("refresh: could not add the services to %s\n", all[refresh_computer].c_str());
        return 1;
    }

    if (runs("first")) {
        // The first query, handshakes included, in children of their own.
        auto first = bench::paired_timed(
            3, 1, [&] { return fresh(all); }, [&] { return fresh(one); });
        report("first query on 100 (handshakes) vs on 1", first, double(fleet_size) / at_once * 1.5);
    }

    if (runs("kept")) {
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
        // With 16 at a time 100 computers take 7 rounds; all at once shows what the rounds cost.
        auto kept_all =
            bench::paired_timed(9, 1, bench::timed([&] { return all_ok(query_all(all, fleet_size)); }),
                                bench::timed([&] { return all_ok(query_all(one)); }));
        report("query on 100 kept connections, all at once, vs on 1", kept_all, 3.0);
        // What the goal would take: the processor time of a query, everything on its way included,
        // one after another on one computer (with 100 at once the daemons' own discovery work drowns
        // it), less what those programs use idle over as long.
        const int alone = 200;
        double alone_before = tree_cpu_seconds();
        auto alone_begin = Clock::now();
        for (int i = 0; i < alone; ++i)
            query(one.front());
        double alone_busy_s = tree_cpu_seconds() - alone_before;
        auto alone_spent = Clock::now() - alone_begin;
        double alone_idle_before = tree_cpu_seconds();
        std::this_thread::sleep_for(alone_spent);
        double alone_ms = (alone_busy_s - (tree_cpu_seconds() - alone_idle_before)) * 1000 / alone;
        unsigned cores = std::thread::hardware_concurrency();
        std::printf("  processor time of a query (client, ssh, far sshd, bridge, daemon; their idle use "
                    "taken off): %.2f ms; 100 need at least %.1f ms of %u cores, against 3x one query %.1f "
                    "ms\n",
                    alone_ms, alone_ms * fleet_size / cores, cores, 3 * kept.baseline_us / 1000);
        query(one.front());
        std::uint64_t trips_before = ntsys::client::round_trips();
        query(one.front());
        std::printf("  a query on one computer: %llu round trips (both computers' daemons)\n",
                    static_cast<unsigned long long>(ntsys::client::round_trips() - trips_before));
        std::printf("client with %u kept connections: resident %ld KiB, %ld descriptors open\n", fleet_size,
                    rss_before, fds_before);
    }

    if (runs("faults"))
        faults(fleet, all);

    if (runs("idle")) {
        // Idle connections close: after the idle time, what the client still holds.
        std::this_thread::sleep_for(ntsys::client::idle_connection_time + std::chrono::seconds(2));
        std::printf("after %lld s idle: resident %ld KiB, %ld descriptors open\n",
                    static_cast<long long>(ntsys::client::idle_connection_time.count()) + 2, resident_kib(),
                    open_descriptors());
    }

    // Last: the delay stays for the fleet's life.
    if (runs("refresh"))
        refresh_far_services(fleet, all[refresh_computer]);
    return 0;
}
