#include "testing/x_server.h"

#include "testing/test_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace ntsys::testing {

namespace {

constexpr const char* xvfb = "/usr/bin/Xvfb";
constexpr const char* xprop = "/usr/bin/xprop";
constexpr const char* xwininfo = "/usr/bin/xwininfo";

// Xvfb names the display it took on this descriptor, once it serves.
constexpr int display_fd = 3;

std::string read_display(int fd, std::chrono::milliseconds deadline) {
    std::string number;
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return number.empty() ? std::string() : ":" + number;
        number += c;
    }
}

// The numbers after "=" (a list) or "#" (a window id) in xprop's line.
std::vector<unsigned long> numbers_of(const std::string& line) {
    size_t start = line.find_first_of("=#");
    std::vector<unsigned long> numbers;
    if (start == std::string::npos)
        return numbers;
    std::istringstream rest(line.substr(start + 1));
    for (std::string word; std::getline(rest, word, ',');) {
        char* end = nullptr;
        unsigned long value = std::strtoul(word.c_str(), &end, 0);
        if (end != word.c_str())
            numbers.push_back(value);
    }
    return numbers;
}

} // namespace

XServer::XServer() {
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], display_fd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments = {
        xvfb, "-displayfd", std::to_string(display_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    bool spawned = ::posix_spawn(&pid, xvfb, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned) {
        m_pid = pid;
        m_display = read_display(ends[0], std::chrono::seconds(20));
    }
    ::close(ends[0]);
    if (m_pid > 0 && m_display.empty()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

XServer::~XServer() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, std::chrono::seconds(5))) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool have_x_tools() {
    return ::access(xvfb, X_OK) == 0 && ::access(xprop, X_OK) == 0 && ::access(xwininfo, X_OK) == 0;
}

unsigned long wait_for_window(const std::string& display, const std::string& title,
                              std::chrono::milliseconds deadline) {
    unsigned long window = 0;
    wait_until(
        [&] {
            ProgramResult found = run_program(xwininfo, {"-display", display, "-name", title});
            size_t at = found.output.find("Window id: ");
            if (found.exit_code == 0 && at != std::string::npos)
                window = std::strtoul(found.output.c_str() + at + 11, nullptr, 0);
            return window != 0;
        },
        deadline);
    return window;
}

std::vector<unsigned long> window_property(const std::string& display, unsigned long window,
                                           const std::string& name) {
    ProgramResult read = run_program(xprop, {"-display", display, "-id", std::to_string(window), name});
    if (read.exit_code != 0 || read.output.find("not found") != std::string::npos)
        return {};
    return numbers_of(read.output);
}

std::optional<MotifHints> motif_hints(const std::string& display, unsigned long window) {
    std::vector<unsigned long> values = window_property(display, window, "_MOTIF_WM_HINTS");
    if (values.size() < 3)
        return std::nullopt;
    return MotifHints{values[0], values[1], values[2]};
}

MotifHints motif_hints_until(const std::string& display, unsigned long window, const MotifHints& expected,
                             std::chrono::milliseconds deadline) {
    return motif_hints_until(
        display, [window] { return window; }, expected, deadline);
}

MotifHints motif_hints_until(const std::string& display, const std::function<unsigned long()>& current_window,
                             const MotifHints& expected, std::chrono::milliseconds deadline) {
    MotifHints seen;
    wait_until(
        [&] {
            seen = motif_hints(display, current_window()).value_or(MotifHints{});
            return seen == expected;
        },
        deadline);
    return seen;
}

std::string describe(const MotifHints& hints) {
    char text[96];
    std::snprintf(text, sizeof text, "flags 0x%lx, functions 0x%lx, decorations 0x%lx", hints.flags,
                  hints.functions, hints.decorations);
    return text;
}

} // namespace ntsys::testing
