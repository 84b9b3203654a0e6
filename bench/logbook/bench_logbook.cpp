// bench_logbook [ENTRIES [ROUNDS]]: Logbook on a log of a million entries (MaxSize raised, so that
// all are kept) against the same window on a log of ten, in alternating runs of one process each:
// the time from the start of the process until the first screenful is painted, what scrolling
// from end to end reads, the resident memory, and filters that match nothing.
#include "bench_setup.h"
#include "frmLogbook.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/qtui.h>
#include <ntsys/registry.h>

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads one figure of this process by its label, colon included: for "VmRSS:   5120 kB" atol skips
// the blanks and stops at the unit, giving 5120. Gives -1 when no line starts with the label.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// The median of a filter's times over runs: the first run after a reset warms the reader's link.
double filter_ms(logbook::frmLogbook& window, const logbook::EntryFilter& filter) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        window.ApplyFilter(filter);
        times.push_back(ms_since(start));
        // The filters here are meant to match nothing, so a row left in the window or an error
        // makes the time meaningless, and -1 is returned instead.
        if (window.model().rowCount() != 0 || window.model().last_error() != ERROR_SUCCESS)
            return -1;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One run in a child process: writes "painted" once the first screenful is on the window, then
// its figures as "name value" lines.
int child() {
    int argc = 1;
    char name[] = "bench_logbook";
    char* argv[] = {name, nullptr};
    QApplication& application = ntsys::ui::ensure_application(argc, argv);
    logbook::frmLogbook window("", "Application", "");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    // Grabbing renders the window at once, so the painting is done before the line below says so.
    window.grab();
    std::printf("painted\n");
    // Standard output is a pipe here and so is buffered in full. Without the flush the parent
    // would see "painted" only with later output, and its time would take in the scrolling and the
    // filters.
    std::fflush(stdout);
    std::printf("rss_first_kib %ld\n", status_kib("VmRSS:"));
    std::printf("rows %d\n", window.model().rowCount());
    // End to end as dragging the scroll box would: fifty places from the top to the foot, each
    // painted; only the pages shown there should be read.
    QScrollBar* bar = window.list()->verticalScrollBar();
    // Taken after the first screenful, so that the records read for it are left out of the
    // scrolling figure.
    std::uint64_t read_before = window.model().records_read();
    int pages = 0;
    auto scroll_start = Clock::now();
    for (int step = 1; step <= 50; ++step) {
        // Multiplied in 64 bits, since a maximum above about 42.9 million times 50 would overflow
        // an int. With a maximum of 999980 the first step goes to 19999 and the last to 999980
        // exactly.
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * step / 50));
        window.list()->viewport()->grab();
        ++pages;
    }
    std::printf("scroll_ms %.1f\n", ms_since(scroll_start));
    std::printf("pages %d\n", pages);
    std::printf("records_read_scrolling %llu\n",
                static_cast<unsigned long long>(window.model().records_read() - read_before));
    std::printf("rss_kib %ld\n", status_kib("VmRSS:"));
    std::printf("peak_kib %ld\n", status_kib("VmHWM:"));
    logbook::EntryFilter nothing;
    nothing.source = "NoSuchSource";
    std::printf("filter_source_ms %.3f\n", filter_ms(window, nothing));
    // Cleared before each new filter, so that each one is timed on its own field alone.
    nothing = {};
    nothing.types = EVENTLOG_AUDIT_FAILURE | EVENTLOG_AUDIT_SUCCESS;
    std::printf("filter_types_ms %.3f\n", filter_ms(window, nothing));
    nothing = {};
    nothing.event_id = 424242;
    std::printf("filter_event_id_ms %.3f\n", filter_ms(window, nothing));
    nothing = {};
    nothing.user = "nobody";
    std::printf("filter_user_ms %.3f\n", filter_ms(window, nothing));
    // Category and computer have no index of their own: a filter on them alone walks the log.
    nothing = {};
    nothing.category = 77;
    std::printf("filter_category_ms %.3f\n", filter_ms(window, nothing));
    nothing = {};
    nothing.computer = "ELSEWHERE";
    std::printf("filter_computer_ms %.3f\n", filter_ms(window, nothing));
    application.processEvents();
    return 0;
}

// painted_ms comes from the parent's clock and the figures from the child's own lines. A negative
// painted_ms marks a failed run.
struct Run {
    double painted_ms = -1;
    std::map<std::string, double> figures;
};

// Starts this program again with --child against the instance at root, and reads its lines as they
// arrive. The environment is changed only after the fork, so this process keeps its own.
Run run_child(const std::string& self, const std::string& root) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    // Taken before the fork, so that painted_ms includes loading the program and starting Qt.
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::setenv("NTSYS_ROOT", root.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(self.c_str(), self.c_str(), "--child", nullptr);
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Run run;
    std::string pending;
    char buffer[4096];
    // Ends when the child has closed its end of the pipe, which is seen only because the parent
    // closed its own copy of the write end above. Waiting for the child before reading could hang
    // both once the pipe was full.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<size_t>(got));
        // A read may end in the middle of a line: after "rows 10\nscr" the "scr" stays in pending
        // until the rest arrives.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "painted") {
                run.painted_ms = ms_since(start);
                continue;
            }
            std::istringstream fields(line);
            std::string name;
            double value = 0;
            if (fields >> name >> value)
                run.figures[name] = value;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Covers a crash, a window that was never exposed and the 127 of a failed exec, even if
    // "painted" had already come.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.painted_ms = -1;
    return run;
}

// Takes no instance, so main calls it right after making each one and before filling its log.
bool raise_max_size() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\EventLog\\Application", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // 4 GiB less 4096 bytes, close to the most a DWORD can hold.
    DWORD size = 0xFFFFF000u;
    bool ok = RegSetValueExA(key, "MaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size),
                             sizeof size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Gives 0 both for an empty log and for one that can't be opened.
DWORD kept_entries() {
    HANDLE log = OpenEventLogA(nullptr, "Application");
    DWORD count = 0;
    if (log) {
        GetNumberOfEventLogRecords(log, &count);
        CloseEventLog(log);
    }
    return count;
}

// Takes a copy, as sorting would disturb the caller's order. An even count gives the upper of the
// middle two: index 2 of 4 values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double lowest(const std::vector<double>& values) {
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the instances below are made, or each child would start and fill logs of
    // its own.
    if (argc == 2 && std::string(argv[1]) == "--child")
        return child();
    long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string self = "/proc/self/exe";
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no ending zero, so the length it returns bounds the path. If it fails, the
    // /proc link itself is run.
    if (length > 0)
        self.assign(path, static_cast<size_t>(length));

    ntsys::testing::TestInstance small;
    if (!raise_max_size())
        return 1;
    // The small log is filled before the big instance exists, because the writers aren't told
    // which instance to use.
    bench::daemon_writers(1, 10);
    std::string small_root = small.root();
    ntsys::testing::TestInstance big;
    if (!raise_max_size())
        return 1;
    // Each writer's share is rounded down: 1000000 entries give 15625 each and lose none, but 1000
    // give 15 each, 960 in all, and fewer than 64 give none.
    auto filled = bench::daemon_writers(64, entries / 64);
    std::printf("filled %ld entries in %.1f s; the log keeps %u; small log %s\n", filled.entries,
                filled.seconds, kept_entries(), small_root.c_str());

    std::map<std::string, std::vector<double>> figure, baseline;
    for (int round = 0; round < rounds; ++round) {
        // Big and small take turns within a round, so that a slow drift of the machine falls on
        // both.
        for (bool is_big : {true, false}) {
            Run run = run_child(self, is_big ? big.root() : small_root);
            if (run.painted_ms < 0) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            auto& into = is_big ? figure : baseline;
            into["painted_ms"].push_back(run.painted_ms);
            for (const auto& [name, value] : run.figures)
                into[name].push_back(value);
        }
    }
    std::printf("%-24s %20s %20s %10s %10s\n", "figure (min / median)", "big log", "10 entries", "min ratio",
                "med ratio");
    for (const auto& [name, values] : figure) {
        const auto& base = baseline[name];
        // Lowest over lowest, not the lowest ratio of any one round: 120 ms against 100 ms prints
        // 1.20. A baseline of zero or -1 has no useful ratio and prints 0.00.
        double min_ratio = lowest(base) > 0 ? lowest(values) / lowest(base) : 0;
        double med_ratio = median(base) > 0 ? median(values) / median(base) : 0;
        std::printf("%-24s %9.3f / %9.3f %9.3f / %9.3f %10.2f %10.2f\n", name.c_str(), lowest(values),
                    median(values), lowest(base), median(base), min_ratio, med_ratio);
    }
    return 0;
}
