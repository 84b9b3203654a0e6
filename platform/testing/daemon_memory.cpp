/*
 * Reads a process's memory from /proc and adapts memory tests to the sanitizer they are built
 * with.
 */
#include "testing/daemon_memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace ntsys::testing {

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // stol skips the blanks before the number and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

bool resident_memory_is_the_daemons_own() {
#ifdef __SANITIZE_THREAD__
    return false;
#else
    return true;
#endif
}

void free_memory_at_once_in_daemons_started_from_here() {
#ifdef __SANITIZE_ADDRESS__
    // Appended last because AddressSanitizer lets a later setting override an earlier one.
    std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (options + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(),
             1);
#endif
}

} // namespace ntsys::testing
