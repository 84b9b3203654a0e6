// bench_eventlog [ENTRIES [ROUNDS]]: entries per second written through ReportEventA by 1 and by 8 writer
// processes (each waiting for its acknowledgement), beside raw SQLite inserts into the same table
// with the same durability and batch size, for both durability settings of an instance.
#include "bench_setup.h"
#include "test_instance.h"

#include <ntsys/registry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void set_durability(bench::Durability durability) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\EventLog", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const char* value = durability == bench::Durability::Power ? "strict" : "default";
    RegSetValueExA(key, "Durability", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
}

// The daemon's own count of entries and commits, from the line it logs when it stops.
std::string commits_logged(const std::string& root, double& average_batch) {
    std::ifstream file(root + "/ntsysd.log");
    std::string last;
    for (std::string line; std::getline(file, line);) {
        if (line.find(" commits") != std::string::npos)
            last = line.substr(line.find("event log: ") + 11);
    }
    long entries = 0, commits = 0;
    average_batch = std::sscanf(last.c_str(), "%ld entries in %ld", &entries, &commits) == 2 && commits > 0
                        ? static_cast<double>(entries) / commits
                        : 1;
    return last;
}

void report(const std::string& what, const bench::Throughput& result, const std::string& commits = {}) {
    std::printf("  %-40s %7ld entries %7.3f s %9.0f entries/s  %s\n", what.c_str(), result.entries,
                result.seconds, result.per_second(), commits.c_str());
}

// Writes through a daemon started afresh with that durability, then stops it to learn how many
// entries its commits held on average.
bench::Throughput measure_daemon(const char* what, bench::Durability durability, int writers, long entries,
                                 double& average_batch) {
    ntsys::testing::TestInstance instance;
    set_durability(durability);
    instance.stop();
    instance.start();
    auto result = bench::daemon_writers(writers, entries / writers);
    instance.stop();
    report(what, result, commits_logged(instance.root(), average_batch));
    return result;
}

bench::Throughput measure_raw(const std::string& folder, bench::Durability durability, int batch,
                              long entries) {
    auto result = bench::raw_sqlite(folder + "/" + std::to_string(batch) + ".db", durability, batch, entries);
    report("raw SQLite, " + std::to_string(batch) + " inserts per transaction", result);
    return result;
}

// The best of each figure over the rounds, so that a moment of contention on a shared machine
// does not decide the comparison.
struct Best {
    double one = 0, eight = 0, raw_one = 0, raw_same = 0;
    int same_batch = 1;
};

void measure_round(bench::Durability durability, long entries, Best& best) {
    double batch_of_one = 1, batch_of_eight = 1;
    auto one = measure_daemon("ReportEventA, 1 writer", durability, 1, entries / 8, batch_of_one);
    auto eight = measure_daemon("ReportEventA, 8 writer processes", durability, 8, entries, batch_of_eight);
    char pattern[] = "/tmp/bench-eventlog-XXXXXX";
    std::string folder = ::mkdtemp(pattern);
    int same_batch = std::max(1, static_cast<int>(batch_of_eight + 0.5));
    auto raw_one = measure_raw(folder, durability, 1, entries / 8);
    auto raw_same = measure_raw(folder, durability, same_batch, entries);
    std::filesystem::remove_all(folder);
    best.one = std::max(best.one, one.per_second());
    best.raw_one = std::max(best.raw_one, raw_one.per_second());
    if (eight.per_second() > best.eight) {
        best.eight = eight.per_second();
        best.same_batch = same_batch;
    }
    best.raw_same = std::max(best.raw_same, raw_same.per_second());
}

void measure(bench::Durability durability, long entries, int rounds) {
    std::printf("%s\n", bench::durability_name(durability));
    Best best;
    for (int round = 0; round < rounds; ++round)
        measure_round(durability, entries, best);
    if (best.raw_one > 0 && best.raw_same > 0)
        std::printf(
            "  best of %d: 1 writer %.0f/s = %.0f%% of raw SQLite %.0f/s; 8 writers %.0f/s = %.0f%% of raw "
            "SQLite %.0f/s (batches of about %d)\n",
            rounds, best.one, 100.0 * best.one / best.raw_one, best.raw_one, best.eight,
            100.0 * best.eight / best.raw_same, best.raw_same, best.same_batch);
}

} // namespace

int main(int argc, char** argv) {
    long entries = argc > 1 ? std::atol(argv[1]) : 40000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    measure(bench::Durability::Crash, entries, rounds);
    measure(bench::Durability::Power, entries / 4, rounds);
    return 0;
}
