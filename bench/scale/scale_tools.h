// What the scale benchmark measures with: whole-process times, the daemon's memory, its start-up.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Median and spread of a series of times, in milliseconds.
struct Times {
    std::vector<double> ms;
    double median() const;
    double low() const;
    double high() const;
    std::string text() const; // "median (low to high)"
};

// Runs the program to its end that many times, its output thrown away; the wall time of each run,
// and into cpu (when given) the processor time (user and system) the program itself used.
Times run_times(const std::vector<std::string>& argv, int runs, Times* cpu = nullptr);
// Times a call that many times.
Times call_times(const std::function<void()>& call, int runs);

// The process's resident memory now and at its peak, in KiB, from /proc.
struct Memory {
    long rss_kib = 0;
    long peak_kib = 0;
    long anonymous_kib = 0; // Of rss: the process's own memory, not pages of files such as its libraries.
};
Memory memory_of(pid_t pid);

// Starts ntsysd on the root (not daemonized) and gives its pid and the milliseconds until its
// socket took a connection; the caller stops it.
pid_t start_daemon_timed(const std::string& root, double& ready_ms);
void stop_daemon(pid_t pid);

// The load average over the last minute.
double load_average();

// Reads a benchmark's counts from its arguments into counts, whose values are the defaults: each a
// whole number above zero, no more than counts holds. With -h or --help it prints the usage and
// gives 0; with anything else that is not a count it says so with the usage and gives 2; nothing
// when the benchmark is to run.
std::optional<int> read_counts(int argc, char** argv, const char* usage, std::vector<long>& counts);

} // namespace bench
