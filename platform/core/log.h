// The daemon's log: one line per event, with time and level, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ntsys::log {

enum class Level { Info, Warning, Error };

// The log file is kept under this size: when a line would pass it, the file becomes PATH.1, replacing
// the one before, and a new file begins. So the log never takes more than twice this.
constexpr std::uintmax_t default_max_size = 1024 * 1024;

// Until opened, lines go to standard error. A symbolic link in the file's place is refused.
bool open(const std::string& path, std::uintmax_t max_size = default_max_size);
// True when standard error is the systemd journal's stream, which keeps and bounds the lines itself.
bool journal_takes_stderr();

void write(Level level, const std::string& text);
inline void info(const std::string& text) {
    write(Level::Info, text);
}
inline void warning(const std::string& text) {
    write(Level::Warning, text);
}
inline void error(const std::string& text) {
    write(Level::Error, text);
}

// For lines that any client can cause as often as it likes: at most a few of one kind are written
// in each ten seconds, and the next one written tells how many were left out.
void limited_warning(std::string_view kind, const std::string& text);

} // namespace ntsys::log
