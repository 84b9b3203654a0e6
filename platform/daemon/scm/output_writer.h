// Writes ordinary programs' output lines into the Application log from a thread of its own, so
// that the watcher never waits for a commit. The queue is bounded: what does not fit is counted
// for its service and reported once there is room.
#pragma once

#include "core/error.h"
#include "daemon/eventlog/eventlog_service.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ntsys::daemon {

// The identifiers of ServiceOutput.mc.
constexpr DWORD output_line_event = 1;
constexpr DWORD error_line_event = 2;
constexpr DWORD dropped_lines_event = 3;
constexpr DWORD left_running_event = 4;

class OutputWriter {
  public:
    explicit OutputWriter(EventLogService& eventlog) : m_eventlog(eventlog) {}
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    ErrorOr<void> start();
    // Writes what is queued, then ends the thread.
    void stop();
    void write(StoredEntry entry);

  private:
    void run();

    static constexpr size_t max_queued = 8192;

    EventLogService& m_eventlog;                 // Where the entries go.
    std::mutex m_mutex;                          // Guards everything below.
    std::condition_variable m_work;              // An entry came, or the writer ends.
    std::deque<StoredEntry> m_queue;             // Entries not yet written, oldest first.
    std::map<std::string, std::uint64_t> m_lost; // Source -> entries that found the queue full.
    bool m_ending = false;                       // stop() was called.
    std::thread m_thread;                        // Writes the entries.
};

} // namespace ntsys::daemon
