// A service program for the tests, built on the dispatcher API. Its command line says what it is
// called and how it misbehaves; it appends what happens to a log file:
//   test_service --name NAME [--log FILE] [--hang-control N] [--accept MASK] [--slow-stop MS]
//   [--no-dispatcher]
// Run by hand, it prints the dispatcher's error and exits 0 when that error is 1063.
#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string g_name = "TestService";
std::string g_log_path;
long g_hang_control = -1;
DWORD g_accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
long g_slow_stop_ms = 0;
std::atomic<bool> g_stop{false};
std::mutex g_status_mutex;
SERVICE_STATUS g_status{};
SERVICE_STATUS_HANDLE g_handle = 0;

void log_line(const std::string& line) {
    if (g_log_path.empty())
        return;
    std::ofstream(g_log_path, std::ios::app) << line << '\n';
}

void report(DWORD state) {
    std::lock_guard lock(g_status_mutex);
    g_status.dwCurrentState = state;
    SetServiceStatus(g_handle, &g_status);
}

void handler(DWORD control) {
    log_line("control " + std::to_string(control));
    if (static_cast<long>(control) == g_hang_control)
        std::this_thread::sleep_for(std::chrono::seconds(60));
    switch (control) {
    case SERVICE_CONTROL_STOP:
        report(SERVICE_STOP_PENDING);
        g_stop = true;
        break;
    case SERVICE_CONTROL_PAUSE:
        report(SERVICE_PAUSE_PENDING);
        report(SERVICE_PAUSED);
        break;
    case SERVICE_CONTROL_CONTINUE:
        report(SERVICE_CONTINUE_PENDING);
        report(SERVICE_RUNNING);
        break;
    default:
        break;
    }
    std::lock_guard lock(g_status_mutex);
    SetServiceStatus(g_handle, &g_status);
}

// The service side's refusals, logged as "probe <call> <error>".
void probe_service_calls() {
    SERVICE_STATUS_HANDLE wrong = RegisterServiceCtrlHandlerA("NotInTheTable", handler);
    log_line("probe register " + std::to_string(wrong ? 0 : GetLastError()));
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    log_line("probe status-handle " + std::to_string(SetServiceStatus(0, &status) ? 0 : GetLastError()));
    SERVICE_STATUS_HANDLE own = RegisterServiceCtrlHandlerA(g_name.c_str(), handler);
    status.dwCurrentState = 99;
    log_line("probe status-state " + std::to_string(SetServiceStatus(own, &status) ? 0 : GetLastError()));
    SERVICE_TABLE_ENTRYA table[] = {{g_name.data(), nullptr}, {nullptr, nullptr}};
    log_line("probe dispatcher " + std::to_string(StartServiceCtrlDispatcherA(table) ? 0 : GetLastError()));
}

void service_main(DWORD argc, LPSTR* argv) {
    std::string line = "main";
    for (DWORD i = 0; i < argc; ++i)
        line += std::string(" ") + argv[i];
    log_line(line);
    const char* display = std::getenv("DISPLAY");
    log_line(std::string("env DISPLAY=") + (display ? display : "-"));
    log_line("pid " + std::to_string(::getpid()));
    probe_service_calls();
    g_handle = RegisterServiceCtrlHandlerA(g_name.c_str(), handler);
    if (!g_handle) {
        log_line("register failed " + std::to_string(GetLastError()));
        return;
    }
    g_status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, g_accepted, 0, 0, 0, 0};
    report(SERVICE_RUNNING);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(g_slow_stop_ms));
    report(SERVICE_STOPPED);
    log_line("stopped");
}

// Writes a frame header promising far too much on the inherited channel, then sits still.
void send_garbage() {
    const char* channel = std::getenv("NTSYS_SERVICE_CHANNEL");
    const char junk[] = "\xff\xff\xff\x7fjunk";
    if (channel && ::write(std::atoi(channel), junk, sizeof(junk)) < 0)
        log_line("garbage not written");
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

void parse(int argc, char** argv, bool& no_dispatcher, bool& garbage) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool has_value = i + 1 < argc;
        if (option == "--name" && has_value)
            g_name = argv[++i];
        else if (option == "--log" && has_value)
            g_log_path = argv[++i];
        else if (option == "--hang-control" && has_value)
            g_hang_control = std::strtol(argv[++i], nullptr, 10);
        else if (option == "--accept" && has_value)
            g_accepted = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 0));
        else if (option == "--slow-stop" && has_value)
            g_slow_stop_ms = std::strtol(argv[++i], nullptr, 10);
        else if (option == "--no-dispatcher")
            no_dispatcher = true;
        else if (option == "--garbage")
            garbage = true;
    }
}

} // namespace

int main(int argc, char** argv) {
    bool no_dispatcher = false;
    bool garbage = false;
    parse(argc, argv, no_dispatcher, garbage);
    if (garbage) {
        send_garbage();
        return 0;
    }
    if (no_dispatcher) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    std::string name = g_name;
    SERVICE_TABLE_ENTRYA table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherA(table)) {
        log_line("dispatcher returned");
        return 0;
    }
    DWORD error = GetLastError();
    std::printf("dispatcher error %lu\n", static_cast<unsigned long>(error));
    return error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? 0 : 1;
}
