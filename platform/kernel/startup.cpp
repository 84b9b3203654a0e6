// What the starter handed this process: its Windows-style command line and its window style. Taken
// once when the library loads and removed from the environment, so the process's own children never
// mistake it for theirs.
#include "core/windows_command_line.h"
#include "kernel/internal/kernel_internal.h"

#include <ntsys/kernel.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct StartupInfo {
    std::string command_line;          // What GetCommandLineA gives.
    UINT show_window = SW_SHOWDEFAULT; // The starter's window style.
};

// Read with plain system calls: a file stream here would make every program that loads the library
// set up the stream machinery before its main, which costs more than the read.
std::string own_command_line_bytes() {
    std::string bytes;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::vector<std::string> own_arguments() {
    std::string bytes = own_command_line_bytes();
    std::vector<std::string> arguments;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\0', start);
        end = end == std::string::npos ? bytes.size() : end;
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

UINT parse_show_window(const char* text) {
    if (!text || !*text)
        return SW_SHOWDEFAULT;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value <= SW_SHOWDEFAULT ? static_cast<UINT>(value) : SW_SHOWDEFAULT;
}

StartupInfo take_startup_info() {
    namespace cl = ntsys::command_line;
    StartupInfo info;
    auto arguments = own_arguments();
    const char* handed_over = std::getenv(cl::command_line_variable);
    // A hand-over counts only when it is this process's own: one that a program without ntsys passed
    // on to its child does not describe the child's arguments.
    if (handed_over && cl::argument_vector(handed_over) == arguments) {
        info.command_line = handed_over;
        info.show_window = parse_show_window(std::getenv(cl::show_window_variable));
    } else {
        info.command_line = cl::join_arguments(arguments);
    }
    ::unsetenv(cl::command_line_variable);
    ::unsetenv(cl::show_window_variable);
    return info;
}

StartupInfo& startup_info() {
    static StartupInfo info = take_startup_info();
    return info;
}

// Runs before the program's main, before it can start children of its own.
__attribute__((constructor)) void take_startup_info_early() {
    startup_info();
}

} // namespace

namespace ntsys {

UINT startup_show_window() {
    return startup_info().show_window;
}

} // namespace ntsys

extern "C" LPSTR GetCommandLineA() {
    return startup_info().command_line.data();
}
