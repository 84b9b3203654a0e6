// bench_eventlog [ENTRIES]: entries per second written through ReportEventA by 1 and by 8 writer
// processes (each waiting for its acknowledgement), beside raw SQLite inserts into the same table
// with the same durability and batch size, for both durability settings of an instance.
#include "bench_setup.h"
#include "test_instance.h"

#include <ntsys/registry.h>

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

// The daemon's own count of commits, from the line it logs when it stops.
std::string commits_logged(const std::string& root) {
    std::ifstream file(root + "/ntsysd.log");
    std::string last;
    for (std::string line; std::getline(file, line);) {
        if (line.find(" commits") != std::string::npos)
            last = line.substr(line.find("event log: ") + 11);
    }
    return last;
}

void report(const char* what, const bench::Throughput& result, const std::string& commits = {}) {
    std::printf("  %-40s %7ld entries %7.3f s %9.0f entries/s  %s\n", what, result.entries, result.seconds,
                result.per_second(), commits.c_str());
}

// Writes through a daemon started afresh with that durability, then stops it to learn its commits.
void measure_daemon(const char* what, bench::Durability durability, int writers, long entries,
                    bench::Throughput& result) {
    ntsys::testing::TestInstance instance;
    set_durability(durability);
    instance.stop();
    instance.start();
    result = bench::daemon_writers(writers, entries / writers);
    instance.stop();
    report(what, result, commits_logged(instance.root()));
}

void measure(bench::Durability durability, long entries) {
    std::printf("%s\n", bench::durability_name(durability));
    bench::Throughput one, eight;
    measure_daemon("ReportEventA, 1 writer", durability, 1, entries / 8, one);
    measure_daemon("ReportEventA, 8 writer processes", durability, 8, entries, eight);
    char folder[] = "/tmp/bench-eventlog-XXXXXX";
    std::string raw_root = ::mkdtemp(folder);
    auto raw_one = bench::raw_sqlite(raw_root + "/1.db", durability, 1, entries / 8);
    report("raw SQLite, 1 insert per transaction", raw_one);
    auto raw_eight = bench::raw_sqlite(raw_root + "/8.db", durability, 8, entries);
    report("raw SQLite, 8 inserts per transaction", raw_eight);
    std::filesystem::remove_all(raw_root);
    if (raw_eight.per_second() > 0)
        std::printf("  8 writers reach %.0f%% of raw SQLite at the same batch size\n",
                    100.0 * eight.per_second() / raw_eight.per_second());
}

} // namespace

int main(int argc, char** argv) {
    long entries = argc > 1 ? std::atol(argv[1]) : 40000;
    measure(bench::Durability::Crash, entries);
    measure(bench::Durability::Power, entries / 4);
    return 0;
}
