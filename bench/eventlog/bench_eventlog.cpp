// bench_eventlog [ENTRIES [ROUNDS]]: entries per second written through ReportEventA by 1, 8 and 64
// writer processes, each waiting for its acknowledgement, beside raw SQLite inserts into the same
// table with the same durability. A commit can hold at most as many entries as there are writers,
// so the raw figure for N writers is that of N-row transactions.
#include "bench_setup.h"
#include "testing/test_instance.h"

#include <ntsys/registry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
std::string commits_logged(const std::string& root) {
    std::ifstream file(root + "/ntsysd.log");
    std::string last;
    for (std::string line; std::getline(file, line);) {
        if (line.find(" commits") != std::string::npos)
            last = line.substr(line.find("event log: ") + 11);
    }
    long entries = 0, commits = 0;
    if (std::sscanf(last.c_str(), "%ld entries in %ld", &entries, &commits) == 2 && commits > 0)
        last += " (" + std::to_string(entries / commits) + " a commit)";
    return last;
}

void report(const std::string& what, const bench::Throughput& result, const std::string& commits = {}) {
    std::printf("  %-40s %7ld entries %7.3f s %9.0f entries/s  %s\n", what.c_str(), result.entries,
                result.seconds, result.per_second(), commits.c_str());
    std::fflush(stdout);
}

// Writes through a daemon started afresh with that durability, then stops it to learn how many
// entries its commits held on average.
double measure_daemon(bench::Durability durability, int writers, long entries) {
    ntsys::testing::TestInstance instance;
    set_durability(durability);
    instance.stop();
    instance.start();
    auto result = bench::daemon_writers(writers, entries / writers);
    instance.stop();
    report("ReportEventA, " + std::to_string(writers) + " writer processes", result,
           commits_logged(instance.root()));
    return result.per_second();
}

double measure_raw(bench::Durability durability, int batch, long entries) {
    char pattern[] = "/tmp/bench-eventlog-XXXXXX";
    std::string folder = ::mkdtemp(pattern);
    auto result = bench::raw_sqlite(folder + "/raw.db", durability, batch, entries);
    std::filesystem::remove_all(folder);
    report("raw SQLite, " + std::to_string(batch) + " inserts per transaction", result);
    return result.per_second();
}

// The best of each figure over the rounds, so that a moment of contention on a shared machine
// does not decide the comparison; daemon and raw alternate within each round.
void measure(bench::Durability durability, long entries, int rounds, const std::vector<int>& writer_counts) {
    std::printf("%s, load average %.1f\n", bench::durability_name(durability), [] {
        double load = 0;
        return ::getloadavg(&load, 1) == 1 ? load : -1;
    }());
    std::vector<double> daemon(writer_counts.size()), raw(writer_counts.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < writer_counts.size(); ++i) {
            long count = writer_counts[i] == 1 ? entries / 8 : entries;
            daemon[i] = std::max(daemon[i], measure_daemon(durability, writer_counts[i], count));
            raw[i] = std::max(raw[i], measure_raw(durability, writer_counts[i], count));
        }
    }
    std::printf("  best of %d:\n", rounds);
    for (size_t i = 0; i < writer_counts.size(); ++i)
        std::printf("    %2d writers %7.0f/s = %3.0f%% of raw SQLite at %d-row transactions %7.0f/s\n",
                    writer_counts[i], daemon[i], raw[i] > 0 ? 100.0 * daemon[i] / raw[i] : 0.0,
                    writer_counts[i], raw[i]);
}

} // namespace

int main(int argc, char** argv) {
    long entries = argc > 1 ? std::atol(argv[1]) : 64000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    measure(bench::Durability::Crash, entries, rounds, {1, 8, 64});
    measure(bench::Durability::Power, entries / 4, rounds, {1, 8});
    return 0;
}
