// Listing a key of 30,000 subkeys at its last index beside its first, and an administrator's write
// while 60 other processes keep listing that key (Google Benchmark: a distribution, no baseline).
#include "support/paired.h"
#include "testing/test_instance.h"

#include <ntsys/registry.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr DWORD wide_count = 30000;
constexpr const char* wide_key = "Software\\Wide";

HKEY wide() {
    static HKEY key = [] {
        HKEY made = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, wide_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &made, nullptr) != ERROR_SUCCESS)
            return HKEY(nullptr);
        for (DWORD i = 0; i < wide_count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "sub%05u", unsigned(i));
            HKEY sub = nullptr;
            if (RegCreateKeyExA(made, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &sub,
                                nullptr) != ERROR_SUCCESS)
                return HKEY(nullptr);
            RegCloseKey(sub);
        }
        return made;
    }();
    return key;
}

LSTATUS enumerate(HKEY key, DWORD index) {
    char name[32];
    DWORD length = sizeof name;
    return RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
}

// A process that lists the wide key from the first to the last index, over and over, as nobody when
// the benchmark runs as root. It writes one byte once it has listed the whole key once.
pid_t start_reader(int ready_fd) {
    pid_t child = ::fork();
    if (child != 0)
        return child;
    if (::getuid() == 0) {
        if (passwd* nobody = ::getpwnam("nobody");
            !nobody || ::setgid(nobody->pw_gid) || ::setuid(nobody->pw_uid))
            std::_Exit(2);
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, wide_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        std::_Exit(1);
    for (bool told = false;; told = true) {
        for (DWORD i = 0; i < wide_count; ++i) {
            if (enumerate(key, i) != ERROR_SUCCESS)
                std::_Exit(1);
        }
        if (!told)
            (void)!::write(ready_fd, "r", 1);
    }
}

void BM_WriteWhileReadersEnumerate(benchmark::State& state) {
    if (!wide()) {
        state.SkipWithError("cannot make the wide key");
        return;
    }
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\BenchWrite", 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    int ready[2];
    if (::pipe(ready) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    std::vector<pid_t> readers;
    for (int i = 0; i < state.range(0); ++i)
        readers.push_back(start_reader(ready[1]));
    int started = 0;
    char byte;
    for (pollfd fd{ready[0], POLLIN, 0}; started < state.range(0) && ::poll(&fd, 1, 120000) == 1; ++started)
        (void)!::read(ready[0], &byte, 1);
    if (started < state.range(0))
        state.SkipWithError("not every reader got going");
    const char data[] = "written";
    std::vector<double> latencies;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        DWORD size = sizeof data;
        BYTE got[sizeof data];
        LSTATUS status = state.range(1) ? RegQueryValueExA(key, "Value", nullptr, nullptr, got, &size)
                                        : RegSetValueExA(key, "Value", 0, REG_SZ,
                                                         reinterpret_cast<const BYTE*>(data), sizeof data);
        if (status != ERROR_SUCCESS) {
            state.SkipWithError("RegSetValueExA failed");
            break;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    for (pid_t reader : readers) {
        ::kill(reader, SIGKILL);
        ::waitpid(reader, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    RegCloseKey(key);
    // The mean hides how often a call is slow; the median and the 99th percentile show it.
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
}

// The second argument 1 reads instead of writing: the same round trip without the write lock.
BENCHMARK(BM_WriteWhileReadersEnumerate)->Args({0, 0})->Args({60, 0})->Args({60, 1})->UseRealTime();

} // namespace

// The key's last subkey beside its first, interleaved: listing costs the same at any index.
void run_enumeration_benchmarks(int rounds) {
    HKEY key = wide();
    if (!key) {
        std::fprintf(stderr, "cannot make the wide key\n");
        return;
    }
    bench::print("RegEnumKeyExA at index 29,999 of 30,000", "RegEnumKeyExA at index 0",
                 bench::paired(
                     rounds, 2000, [&] { return enumerate(key, wide_count - 1) == ERROR_SUCCESS; },
                     [&] { return enumerate(key, 0) == ERROR_SUCCESS; }),
                 rounds);
}
