// bench_scale [ENTRIES [SERVICES]]: the daemon with a million event log entries and ten thousand
// services (by default): the log's counts, listing beside busy readers, filtered listings that
// match nothing, start-up time and resident memory. Each figure has its comparison in the same run.
#include "bench_setup.h"
#include "scale_tools.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using ntsys::testing::program_path;

namespace {

// Flushes after each figure, since stdout into a pipe or file is otherwise held back in a buffer
// and a run this long would show nothing for minutes.
void say(const std::string& what, const bench::Times& times) {
    std::printf("  %-58s %s\n", what.c_str(), times.text().c_str());
    std::fflush(stdout);
}

// Main calls this once before the bulk fill, so its entry stays the oldest in the log. The last
// two listings in reads() depend on it: one looks for the source First, the other for id 7 under a
// different source.
void write_one(const char* source, DWORD id) {
    HANDLE handle = RegisterEventSourceA(nullptr, source);
    LPCSTR strings[] = {"the oldest entry"};
    // The 1 counts the strings and the 0 after it the bytes of raw data. A failure ends the run,
    // because main later expects exactly one entry beyond those it asked the writers for.
    if (!handle || !ReportEventA(handle, EVENTLOG_WARNING_TYPE, 0, id, nullptr, 1, 0, strings, nullptr)) {
        std::fprintf(stderr, "cannot write as %s\n", source);
        std::exit(1);
    }
    DeregisterEventSource(handle);
}

// One timed unit of four calls: open, count, oldest, close. Any failure of the first three ends
// the process, so a call that fails early cannot pass for a fast one in the figures.
void log_counts(const char* log_name) {
    HANDLE log = OpenEventLogA(nullptr, log_name);
    DWORD count = 0, oldest = 0;
    if (!log || !GetNumberOfEventLogRecords(log, &count) || !GetOldestEventLogRecord(log, &oldest))
        std::exit(1);
    CloseEventLog(log);
}

// Main compares this with the number of entries it wrote, before any figure is taken.
DWORD records_in(const char* log_name) {
    HANDLE log = OpenEventLogA(nullptr, log_name);
    DWORD count = 0;
    if (!log || !GetNumberOfEventLogRecords(log, &count))
        std::exit(1);
    CloseEventLog(log);
    return count;
}

// A MaxSize of 1 GiB for the Application log, read by a daemon started afresh.
void keep_every_entry(ntsys::testing::TestInstance& instance) {
    HKEY key = nullptr;
    // 1u << 30 is 1,073,741,824 bytes. The value is a REG_DWORD, so it is passed as the four bytes
    // of a DWORD.
    DWORD size = 1u << 30;
    // RegCreateKeyExA opens the key when it exists and creates it when it does not, so no check is
    // needed first. The || chain sets the value only once the key is open.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\EventLog\\Application", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExA(key, "MaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof(size)) !=
            ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot set the Application log's MaxSize\n");
        std::exit(1);
    }
    RegCloseKey(key);
    // The restart gives the daemon a new pid, so code after this has to ask the instance for it
    // again instead of keeping an old one.
    instance.stop();
    if (!instance.start())
        std::exit(1);
}

// Children that do one thing in a loop until stopped.
class Busy {
  public:
    // Forks the children one by one, then sleeps 200 ms so that they are under way before the
    // caller's first measurement. The work is a plain function pointer, so it can be a function
    // without arguments or a lambda without captures.
    Busy(int count, void (*work)()) {
        for (int i = 0; i < count; ++i) {
            pid_t child = ::fork();
            if (child == 0) {
                // The child stays in this loop and does not return from the constructor; otherwise
                // it would go on through the measurements as a second copy of the benchmark.
                for (;;)
                    work();
            }
            m_children.push_back(child);
        }
        ::usleep(200 * 1000);
    }
    // The load ends with the object's scope. SIGKILL is used because the loops have no end of
    // their own, and each child is waited for so that it is gone before the next figure is
    // measured.
    ~Busy() {
        for (pid_t child : m_children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

  private:
    std::vector<pid_t> m_children;
};

// Gives Busy the argumentless function it needs, with the same calls that reads() times first.
void loop_counts() {
    log_counts("Application");
}

// A call that has nothing to do with the event log, to tell waiting for the log from sharing the
// processors with four busy clients.
void loop_registry() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_READ, &key) == ERROR_SUCCESS)
        RegCloseKey(key);
}

// Reads the whole log newest first, 64 KiB at a time.
void loop_reads() {
    HANDLE log = OpenEventLogA(nullptr, "Application");
    std::vector<char> buffer(64 * 1024);
    DWORD read = 0, needed = 0;
    // The handle remembers its place, so each call carries on from where the last one stopped,
    // until a call returns FALSE, as it does past the oldest entry. Busy then calls the function
    // again, and the new handle starts from the newest entry once more.
    while (ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed)) {
    }
    CloseEventLog(log);
}

// Makes Scale0 up to Scale(count - 1), so a count of 10,000 ends at Scale9999. They are
// demand-start and are not started here: they weigh on the daemon as configuration, not as running
// programs.
void create_services(int count) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    for (int i = 0; manager && i < count; ++i) {
        std::string name = "Scale" + std::to_string(i);
        SC_HANDLE service =
            CreateServiceA(manager, name.c_str(), ("Scale service " + name).c_str(), SERVICE_QUERY_STATUS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true",
                           nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!service) {
            std::fprintf(stderr, "cannot create %s\n", name.c_str());
            std::exit(1);
        }
        // Closed in each round, so that one service handle at a time is open and not thousands by
        // the end.
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// Lists every service with EnumServicesStatusA, as many calls as the buffer needs; fails the
// benchmark unless all of them came.
void list_every_service(int services) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    std::vector<char> buffer(256 * 1024);
    DWORD needed = 0, returned = 0, resume = 0;
    long listed = 0;
    // A FALSE with ERROR_MORE_DATA means the buffer was filled and resume says where the next call
    // goes on, so resume must start at 0 and be left alone between calls. A TRUE is the last part:
    // its entries are added and the loop ends. Any other error breaks out before returned is
    // added.
    for (bool more = true; manager && more;) {
        more = !EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL,
                                    reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                    static_cast<DWORD>(buffer.size()), &needed, &returned, &resume);
        if (more && GetLastError() != ERROR_MORE_DATA)
            break;
        listed += returned;
    }
    CloseServiceHandle(manager);
    // Only too few is a failure. A longer list passes, as the daemon may have services besides
    // those made by create_services.
    if (listed < services) {
        std::fprintf(stderr, "listed %ld services, not %d\n", listed, services);
        std::exit(1);
    }
}

// Restarts the daemon that many times, each time until its socket answers; leaves none running.
bench::Times restarts(ntsys::testing::TestInstance& instance, int runs) {
    // The instance's own daemon must be gone first, since the timed ones use the same root. The
    // instance is not told of those, so the caller has to call instance.start() before it uses the
    // daemon again.
    instance.stop();
    bench::Times times;
    for (int i = 0; i < runs; ++i) {
        double ready = 0;
        pid_t daemon = bench::start_daemon_timed(instance.root(), ready);
        bench::stop_daemon(daemon);
        times.ms.push_back(ready);
    }
    return times;
}

// The figures come in KiB and are divided by 1024, so 52,224 KiB prints as 51.0 MiB. The peak
// covers the life of that one process, so it starts over with each restart of the daemon.
void memory(const char* when, pid_t daemon) {
    bench::Memory memory = bench::memory_of(daemon);
    std::printf(
        "  ntsysd resident memory %-34s %6.1f MiB (peak %.1f MiB; its own %.1f MiB, the rest pages of "
        "files)\n",
        when, memory.rss_kib / 1024.0, memory.peak_kib / 1024.0, memory.anonymous_kib / 1024.0);
}

// Turns options into a full command: {"--limit", "10"} becomes the program's path, list, --limit,
// 10. The vector is taken by value, so the insertion does not touch the caller's.
std::vector<std::string> eventvwr(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {program_path("eventvwr"), "list"});
    return arguments;
}

// Needs a running daemon with the log already filled. Main calls it before any service is created,
// so that these figures show the log's weight alone.
void reads(ntsys::testing::TestInstance& instance) {
    auto counts = bench::call_times([] { log_counts("Application"); }, 2000);
    auto counts_small = bench::call_times([] { log_counts("System"); }, 2000);
    say("open, count, oldest, close: the full Application log", counts);
    say("the same on the System log (a handful of entries)", counts_small);
    // A ratio near 1 means the calls cost the same whatever the log's size; 0.30 ms against 0.20
    // ms would print 1.50.
    std::printf("  ratio full / small log: %.2f\n", counts.median() / counts_small.median());

    // The same command is timed first without load and then under each of the three loads, so
    // those rows can be compared directly.
    auto limit10 = eventvwr({"--limit", "10"});
    say("eventvwr list --limit 10", bench::run_times(limit10, 20));
    {
        Busy counting(4, loop_counts);
        say("  while 4 clients loop on the counts", bench::run_times(limit10, 20));
    }
    {
        Busy registry(4, loop_registry);
        say("  while 4 clients loop on a registry key instead", bench::run_times(limit10, 20));
    }
    {
        Busy reading(4, loop_reads);
        say("  while 4 clients read the whole log", bench::run_times(limit10, 20));
        // Has to stay inside the block: the readers are killed at its end, and the figure is meant
        // to include what serving them takes.
        memory("while 4 clients read", instance.daemon_pid());
    }
    say("eventvwr list --source Nobody (no entry)", bench::run_times(eventvwr({"--source", "Nobody"}), 10));
    say("eventvwr list --type audit-failure (no entry)",
        bench::run_times(eventvwr({"--type", "audit-failure"}), 10));
    say("eventvwr list --id 12345 (no entry)", bench::run_times(eventvwr({"--id", "12345"}), 10));
    say("eventvwr list --since 2100-01-01 (no entry)",
        bench::run_times(eventvwr({"--since", "2100-01-01"}), 10));
    say("eventvwr list --until 2000-01-01 (no entry)",
        bench::run_times(eventvwr({"--until", "2000-01-01"}), 10));
    // Id 7 was given to the entry of the source First, so neither filter alone is enough to rule
    // out every entry.
    say("eventvwr list --source Bench --id 7 (each matches, together none)",
        bench::run_times(eventvwr({"--source", "Bench", "--id", "7"}), 10));
    say("eventvwr list --source First (the oldest entry alone)",
        bench::run_times(eventvwr({"--source", "First"}), 10));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<long> counts = {1000000, 10000};
    if (auto done =
            bench::read_counts(argc, argv,
                               "Usage: bench_scale [ENTRIES [SERVICES]]\n"
                               "The daemon with ENTRIES event log entries (default 1000000) and SERVICES "
                               "services (default 10000):\ncounts, listings, start-up time and memory, "
                               "each beside its comparison in the same run.\n",
                               counts))
        return *done;
    long entries = counts[0];
    int services = static_cast<int>(counts[1]);
    std::printf("load average at start %.1f\n", bench::load_average());
    ntsys::testing::TestInstance instance;
    // The log keeps every entry: its default size would keep about a tenth of a million.
    keep_every_entry(instance);
    write_one("First", 7);
    // 64 writers share the entries and one more writes the remainder: 1,000,000 is 64 times 15,625
    // with nothing left, while 1,000 is 64 times 15 and 40 left over. A remainder of 0 is why the
    // check below looks at rest only when there is one.
    auto filled = bench::daemon_writers(64, entries / 64);
    auto rest = bench::daemon_writers(1, entries % 64);
    if (filled.entries == 0 || (entries % 64 != 0 && rest.entries == 0))
        return 1;
    std::printf("filled %ld entries in %.1f s (%.0f/s), load %.1f\n", filled.entries + rest.entries,
                filled.seconds + rest.seconds,
                (filled.entries + rest.entries) / (filled.seconds + rest.seconds), bench::load_average());
    // The extra one is the entry from write_one, so a million asked for means 1,000,001 held. The
    // figures below name that number, so the run stops if it is not true.
    if (DWORD held = records_in("Application"); held != DWORD(entries + 1)) {
        std::fprintf(stderr, "the Application log holds %u entries, not %ld\n", unsigned(held), entries + 1);
        return 1;
    }
    memory("after filling", instance.daemon_pid());

    std::printf("\nat %ld entries, no services:\n", entries + 1);
    say("restart until the socket answers", restarts(instance, 5));
    // restarts() left no daemon running, and the fresh one here has a peak that owes nothing to
    // the filling.
    instance.start();
    memory("after a restart", instance.daemon_pid());
    reads(instance);

    // The services come only now, so that the restart and memory figures above serve as the
    // baseline for the same figures below.
    create_services(services);
    std::printf("\nat %ld entries and %d services (load %.1f):\n", entries + 1, services,
                bench::load_average());
    say("restart until the socket answers", restarts(instance, 5));
    instance.start();
    memory("after a restart", instance.daemon_pid());
    say("eventvwr list --limit 10", bench::run_times(eventvwr({"--limit", "10"}), 20));
    say("sc query Scale1", bench::run_times({program_path("sc"), "query", "Scale1"}, 20));
    memory("after listing and a query", instance.daemon_pid());
    // The peak of listings of every service: a reply holds all of them at once.
    say("EnumServicesStatusA of every service", bench::call_times([&] { list_every_service(services); }, 5));
    memory("after listing every service", instance.daemon_pid());
    std::printf("load average at the end %.1f\n", bench::load_average());
    return 0;
}
