#include "testing/x_server.h"

#include "testing/test_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

// Between fork and exec only async-signal-safe calls: the test may have other threads.
[[noreturn]] void become_xvfb(int display_end, pid_t test, char** argv) {
    // A test that crashes or is killed takes its server with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test)
        ::_exit(127);
    int null = ::open("/dev/null", O_WRONLY);
    // dup2 onto itself would leave the descriptor to close at the exec.
    bool kept = display_end == display_fd ? ::fcntl(display_fd, F_SETFD, 0) == 0
                                          : ::dup2(display_end, display_fd) >= 0;
    if (null < 0 || !kept || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
        ::_exit(127);
    ::execve(xvfb, argv, environ);
    ::_exit(127);
}

} // namespace

XServer::XServer() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    // Without -noreset the server starts again each time its last client leaves, and drops a client
    // that is connecting meanwhile: a test's probes come and go while its program connects.
    std::vector<std::string> arguments = {xvfb,        "-displayfd", std::to_string(display_fd),
                                          "-screen",   "0",          "1024x768x24",
                                          "-nolisten", "tcp",        "-noreset"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t test = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        become_xvfb(ends[1], test, argv.data());
    ::close(ends[1]);
    if (pid > 0) {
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

void show_windows_on(const XServer& server) {
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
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
