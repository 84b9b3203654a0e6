// bench_eventlog [ENTRIES [ROUNDS]]: entries per second written through ReportEventA by 1, 8 and 64
// writer processes, each waiting for its acknowledgement, beside raw SQLite doing the same work: the
// daemon's schema and durability, the row of counts written in each transaction, the WAL copied back
// on a thread of its own. A commit can hold at most as many entries as there are writers, so the raw
// figure for N writers is that of N-row transactions. Each round measures the daemon and then raw
// SQLite at every size, and the ratios are paired within a round.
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void measure(bench::Durability durability, long entries, int rounds, const std::vector<int>& writer_counts) {
    std::printf("%s, load average %.1f\n", bench::durability_name(durability), [] {
        double load = 0;
        return ::getloadavg(&load, 1) == 1 ? load : -1;
    }());
    // Per size: each round's daemon figure, raw figure and their ratio.
    std::vector<std::vector<double>> daemon(writer_counts.size()), raw(daemon.size()), ratio(daemon.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < writer_counts.size(); ++i) {
            long count = writer_counts[i] == 1 ? entries / 8 : entries;
            double through_daemon = measure_daemon(durability, writer_counts[i], count);
            double straight = measure_raw(durability, writer_counts[i], count);
            daemon[i].push_back(through_daemon);
            raw[i].push_back(straight);
            ratio[i].push_back(straight > 0 ? through_daemon / straight : 0);
        }
    }
    std::printf("  over %d rounds, each ratio paired within its round:\n", rounds);
    for (size_t i = 0; i < writer_counts.size(); ++i)
        std::printf("    %2d writers: median %7.0f/s, raw SQLite at %d-row transactions median %7.0f/s; "
                    "daemon/raw min %3.0f%% median %3.0f%%\n",
                    writer_counts[i], median(daemon[i]), writer_counts[i], median(raw[i]),
                    100.0 * *std::min_element(ratio[i].begin(), ratio[i].end()), 100.0 * median(ratio[i]));
}

} // namespace

int main(int argc, char** argv) {
    long entries = argc > 1 ? std::atol(argv[1]) : 64000;
    int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    measure(bench::Durability::Crash, entries, rounds, {1, 8, 64});
    measure(bench::Durability::Power, entries / 4, rounds, {1, 8});
    return 0;
}
