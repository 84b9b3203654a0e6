/*
 * Runs programs and calls against a steady clock and reads what a process costs from /proc. Whole
 * programs go through spawn(), which both run_times and start_daemon_timed use: the first waits
 * for each child to end, the second polls the daemon's socket and leaves the child running for
 * stop_daemon. Times collects the samples and works out its figures when asked. No state is kept
 * between calls, and failures come back as values, such as an empty Times or -1, for the caller to
 * check.
 */
#include "scale_tools.h"

#include "core/instance.h"
#include "core/system.h"
#include "testing/test_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The program is argv[0] and must be a path, as posix_spawn does not search PATH. The pointers
// refer to the caller's strings, which outlive the call. Gives -1 when nothing was started.
pid_t spawn(const std::vector<std::string>& arguments, bool quiet) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

} // namespace

double Times::median() const {
    if (ms.empty())
        return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    // With an even number of samples this is the upper of the middle two: 1, 2, 3, 4 gives 3.
    return sorted[sorted.size() / 2];
}

double Times::low() const {
    return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end());
}

double Times::high() const {
    return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

std::string Times::text() const {
    char text[96];
    std::snprintf(text, sizeof text, "%8.3f ms (%.3f to %.3f)", median(), low(), high());
    return text;
}

Times run_times(const std::vector<std::string>& argv, int runs, Times* cpu) {
    Times times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        pid_t child = spawn(argv, true);
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, where getrusage would add up all children so
        // far. One failed run drops all the times taken, so a caller can tell by the size. The cpu
        // vector is appended to, so it can gather several calls.
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
            return {};
        times.ms.push_back(ms_since(start));
        if (cpu)
            cpu->ms.push_back((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
    }
    return times;
}

Times call_times(const std::function<void()>& call, int runs) {
    Times times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        call();
        times.ms.push_back(ms_since(start));
    }
    return times;
}

Memory memory_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Memory memory;
    for (std::string line; std::getline(status, line);) {
        // The line reads like "VmRSS:   5120 kB": the label's six characters are cut off, and stol
        // skips the blanks and stops at the unit. A field that is not found stays 0.
        if (line.rfind("VmRSS:", 0) == 0)
            memory.rss_kib = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            memory.peak_kib = std::stol(line.substr(6));
    }
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Anonymous:", 0) == 0)
            memory.anonymous_kib = std::stol(line.substr(10));
    }
    return memory;
}

pid_t start_daemon_timed(const std::string& root, double& ready_ms) {
    std::string socket = ntsys::instance::socket_path(root);
    auto start = Clock::now();
    pid_t child = spawn({ntsys::testing::program_path("ntsysd"), "--root", root}, true);
    // Stays -1 if no connection succeeds within 10 seconds. The pid is returned even then, so the
    // caller still has a child to stop. The 100 microsecond pause below bounds how late an answer
    // is noticed.
    ready_ms = -1;
    while (child > 0 && ms_since(start) < 10000) {
        if (!ntsys::system::unix_connect(socket).is_error()) {
            ready_ms = ms_since(start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return child;
}

void stop_daemon(pid_t pid) {
    // To kill(), 0 and negative numbers mean groups of processes, so the -1 of a failed spawn must
    // not reach it.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

double load_average() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

std::optional<int> read_counts(int argc, char** argv, const char* usage, std::vector<long>& counts) {
    for (int at = 1; at < argc; ++at) {
        std::string word = argv[at];
        if (word == "-h" || word == "--help") {
            std::printf("%s", usage);
            return 0;
        }
        char* end = nullptr;
        long value = std::strtol(word.c_str(), &end, 10);
        // *end catches a tail such as the x in 12x, and the last test keeps counts[at - 1] in
        // range: with two counts, a third argument is refused. Arguments not given leave their
        // defaults.
        if (word.empty() || *end != '\0' || value <= 0 || static_cast<size_t>(at) > counts.size()) {
            std::fprintf(stderr, "%s: \"%s\" is not a count it takes\n%s", argv[0], word.c_str(), usage);
            return 2;
        }
        counts[at - 1] = value;
    }
    return std::nullopt;
}

} // namespace bench
