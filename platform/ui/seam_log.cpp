/*
 * Appends finished JSON objects as lines to a file whose path is read from an environment variable
 * on each call, so no path is kept between records. The other two functions supply quoted text and
 * times for such objects.
 */
#include "ui/seam_log.h"

#include "core/fd.h"
#include "json/json_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ntsys::ui {

std::string json_string(std::string_view text) {
    return ntsys::json::string(text);
}

long long wall_clock_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool append_seam_record(const char* variable, const std::string& json_object) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0')
        return false;
    // O_APPEND with a single write keeps lines of concurrent processes whole.
    Fd file(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!file.valid()) {
        std::fprintf(stderr, "ntsys: cannot open %s=%s\n", variable, path);
        // Still true: the result tells whether the variable names a file, not whether the record
        // was stored. A failed write below ends the same way.
        return true;
    }
    std::string line = json_object + "\n";
    if (::write(file.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "ntsys: cannot write %s=%s\n", variable, path);
    return true;
}

} // namespace ntsys::ui
