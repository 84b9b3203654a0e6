/*
 * Writes time-stamped lines to a log file of bounded size, or to standard error while no file is
 * open. write and limited_warning both format with line_of and hand the line to put, which first
 * lets make_room rotate the file, then writes and flushes. The file, its counted size and the
 * limits are shared by all threads under g_mutex.
 */
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

namespace ntsys::log {

namespace {

constexpr int limited_lines_per_window = 10;
constexpr auto limit_window = std::chrono::seconds(10);

// Windows do not slide: a new one begins with the first line that comes ten seconds or more after
// the last one's start. Ten lines at the end of one window and ten at the start of the next may
// therefore stand close together.
struct LimitWindow {
    std::chrono::steady_clock::time_point start; // When the current window began.
    int written = 0;                             // Lines of this kind written in it.
    unsigned long left_out = 0;                  // Lines left out since the last one written.
};

std::mutex g_mutex;
std::FILE* g_file = nullptr;                              // The log file, or null for standard error.
std::string g_path;                                       // Where g_file is.
std::uintmax_t g_max_size = default_max_size;             // The size g_file is kept under.
std::uintmax_t g_size = 0;                                // The bytes in g_file.
// Entries are never removed, so a kind should be one of a few fixed names. std::less<> allows a
// lookup by string_view without building a string.
std::map<std::string, LimitWindow, std::less<>> g_limits; // Limited kinds of lines.

const char* level_name(Level level) {
    switch (level) {
    case Level::Info:
        return "info";
    case Level::Warning:
        return "warning";
    case Level::Error:
        return "error";
    }
    return "?";
}

std::FILE* open_file(const std::string& path, int extra_flags, std::uintmax_t& size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    std::FILE* file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::fdopen(fd, "a") : nullptr;
    // Once fdopen succeeds the stream owns the descriptor, so it is closed here only on failure.
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    return file;
}

// Called under g_mutex before a line of the given length goes to the file.
void make_room(size_t length) {
    // With a limit of 1000 and 950 bytes in the file, a line of 50 still fits and one of 51
    // rotates. An empty file takes a line of any length, since rotating would gain nothing.
    if (!g_file || g_size == 0 || g_size + length <= g_max_size)
        return;
    std::fclose(g_file);
    std::string old = g_path + ".1";
    ::rename(g_path.c_str(), old.c_str());
    // O_TRUNC keeps the limit even if the rename failed and the full file is still in place. If
    // the open fails, g_file is null and lines go to standard error.
    g_file = open_file(g_path, O_TRUNC, g_size);
}

std::string line_of(Level level, const std::string& text) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &parts);
    char head[96];
    // Only the prefix goes through the fixed buffer; the text is appended afterwards and is never
    // cut.
    std::snprintf(head, sizeof(head), "%s.%03dZ [%d] %s: ", stamp, static_cast<int>(millis),
                  static_cast<int>(::getpid()), level_name(level));
    return head + text + "\n";
}

// Called under g_mutex.
void put(const std::string& line) {
    make_room(line.size());
    std::FILE* out = g_file ? g_file : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    if (g_file)
        g_size += line.size();
}

} // namespace

bool open(const std::string& path, std::uintmax_t max_size) {
    std::uintmax_t size = 0;
    std::FILE* file = open_file(path, 0, size);
    if (!file)
        return false;
    // The new file is already open here, so a failed open leaves the current log as it was.
    std::lock_guard lock(g_mutex);
    if (g_file)
        std::fclose(g_file);
    g_file = file;
    g_path = path;
    g_max_size = max_size;
    g_size = size;
    return true;
}

bool journal_takes_stderr() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat info {};
    // The variable is inherited even by a process whose standard error was redirected, so its
    // device and inode are compared with those of the real stream.
    return ::fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

void write(Level level, const std::string& text) {
    // The time is taken before the lock, so lines of two threads may land slightly out of order.
    std::string line = line_of(level, text);
    std::lock_guard lock(g_mutex);
    put(line);
}

void limited_warning(std::string_view kind, const std::string& text) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_mutex);
    auto found = g_limits.find(kind);
    if (found == g_limits.end())
        found = g_limits.emplace(std::string(kind), LimitWindow{now}).first;
    LimitWindow& window = found->second;
    if (now - window.start >= limit_window) {
        window.start = now;
        window.written = 0;
    }
    // Of 25 lines in one window 10 are written and 15 counted; the first line of the next window
    // then ends with "(15 more like it left out before)".
    if (window.written >= limited_lines_per_window) {
        ++window.left_out;
        return;
    }
    ++window.written;
    std::string suffix;
    if (window.left_out > 0)
        suffix = " (" + std::to_string(window.left_out) + " more like it left out before)";
    window.left_out = 0;
    put(line_of(Level::Warning, text + suffix));
}

} // namespace ntsys::log
