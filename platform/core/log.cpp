#include "log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace ntsys::log {

namespace {

std::mutex g_mutex;
std::FILE* g_file = nullptr;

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

} // namespace

bool open(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (!file)
        return false;
    std::lock_guard lock(g_mutex);
    if (g_file)
        std::fclose(g_file);
    g_file = file;
    return true;
}

void write(Level level, const std::string& text) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &parts);
    std::lock_guard lock(g_mutex);
    std::FILE* out = g_file ? g_file : stderr;
    std::fprintf(out, "%s.%03dZ [%d] %s: %s\n", stamp, static_cast<int>(millis), static_cast<int>(::getpid()),
                 level_name(level), text.c_str());
    std::fflush(out);
}

} // namespace ntsys::log
