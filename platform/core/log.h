// The daemon's log: one line per event, with time and level, safe from any thread.
#pragma once

#include <string>

namespace ntsys::log {

enum class Level { Info, Warning, Error };

// Until opened, lines go to standard error.
bool open(const std::string& path);
void write(Level level, const std::string& text);
inline void info(const std::string& text) { write(Level::Info, text); }
inline void warning(const std::string& text) { write(Level::Warning, text); }
inline void error(const std::string& text) { write(Level::Error, text); }

} // namespace ntsys::log
