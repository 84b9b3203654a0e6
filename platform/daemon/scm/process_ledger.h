// The service processes a manager has running, kept in a file of the instance, so that a manager
// started after its predecessor was killed can end the ones that were left behind. A process is
// named by its id and its start time, so a reused id never points at an unrelated process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ntsys::daemon {

class ProcessLedger {
  public:
    explicit ProcessLedger(std::string path) : m_path(std::move(path)) {}

    // Ends every process the file names that still is that process, waits for them, and empties it.
    void end_leftovers();
    void add(pid_t pid);
    void remove(pid_t pid);

  private:
    void write_locked();

    std::string m_path;                       // The ledger file.
    std::mutex m_mutex;                       // Guards m_running and the file.
    std::map<pid_t, std::uint64_t> m_running; // Process id -> its start time.
};

// The process's start time in clock ticks since boot, from /proc; 0 when there is no such process.
std::uint64_t process_start_time(pid_t pid);

} // namespace ntsys::daemon
