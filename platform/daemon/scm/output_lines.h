// An ordinary program's output cut into lines for the event log: each line is kept up to the
// line limit, and at most rate lines a second are passed on; the rest are counted, and the count
// is passed on once, as one notice, when the second is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ntsys::daemon {

class OutputLines {
  public:
    using Clock = std::chrono::steady_clock;

    void set_limits(std::uint32_t line_limit, std::uint32_t rate) {
        m_line_limit = line_limit;
        m_rate = rate;
    }

    // Takes bytes as they were read; the complete lines to log, and counts what is dropped.
    std::vector<std::string> take(std::string_view bytes, Clock::time_point now);
    // What is left of a last line without its newline, once the pipe has ended.
    std::vector<std::string> finish(Clock::time_point now);
    // The lines dropped in a second that is over (or at the output's end), once: 0 when there is
    // nothing to say.
    std::uint64_t take_dropped(Clock::time_point now, bool at_end = false);
    // Whether lines were dropped and not yet reported.
    bool has_dropped() const { return m_dropped != 0; }
    std::uint32_t rate() const { return m_rate; }

  private:
    void end_line(std::vector<std::string>& lines, Clock::time_point now);

    std::uint32_t m_line_limit = 2048; // Bytes of a line kept.
    std::uint32_t m_rate = 200;        // Lines a second passed on.
    std::string m_line;                // The line being read, cut at the limit.
    bool m_in_line = false;            // Bytes of an unfinished line have come.
    Clock::time_point m_window;        // Start of the current second.
    std::uint32_t m_in_window = 0;     // Lines passed on in it.
    std::uint64_t m_dropped = 0;       // Lines dropped and not yet reported.
};

} // namespace ntsys::daemon
