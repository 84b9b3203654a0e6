// A service program for the tests, built on the dispatcher API. Its command line says what it is
// called and how it misbehaves; it appends what happens to a log file:
//   test_service --name NAME [--log FILE] [--hang-control N] [--accept MASK] [--slow-stop MS]
//   [--no-dispatcher] [--garbage | --half-frame] [--also NAME] [--flood N] [--no-death-signal]
//   [--ignore-stop]
//   [--codes FILE]
// With --ignore-stop it answers stop and shutdown by staying running; with --codes it appends each
// custom code (128 to 255) it receives to FILE, one a line.
// Run by hand, it prints the dispatcher's error and exits 0 when that error is 1063.
#include "core/frame.h"
#include "proto/ntsys.pb.h"

#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <dirent.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One service of the process; a second one (--also) shares the process as a share-process service.
struct Slot {
    std::string name;
    SERVICE_STATUS_HANDLE handle = 0;
    SERVICE_STATUS status{};
    std::atomic<bool> stop{false};
};

constexpr int max_slots = 2;
Slot g_slots[max_slots];
int g_slot_count = 1;
std::string g_log_path;
long g_hang_control = -1;
DWORD g_accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
long g_slow_stop_ms = 0;
long g_flood = 0; // Control answers with serials nobody asked for, sent once running.
bool g_ignore_stop = false;
bool g_linger = false; // Stays after the dispatcher has returned, as a program that forgot to end.
std::string g_codes_path;
int g_channel = -1; // The channel's descriptor, noted before the dispatcher takes it.
std::mutex g_status_mutex;
std::string& g_name = g_slots[0].name;

void log_line(const std::string& line) {
    if (g_log_path.empty())
        return;
    static std::mutex file_mutex;
    std::lock_guard lock(file_mutex);
    std::ofstream(g_log_path, std::ios::app) << line << '\n';
}

void report(Slot& slot, DWORD state) {
    std::lock_guard lock(g_status_mutex);
    slot.status.dwCurrentState = state;
    SetServiceStatus(slot.handle, &slot.status);
}

void handle_control(Slot& slot, DWORD control) {
    log_line("control " + std::to_string(control) + (&slot == &g_slots[0] ? "" : " " + slot.name));
    if (static_cast<long>(control) == g_hang_control)
        std::this_thread::sleep_for(std::chrono::seconds(60));
    if (control >= 128 && control <= 255 && !g_codes_path.empty())
        std::ofstream(g_codes_path, std::ios::app) << control << '\n';
    switch (control) {
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_STOP:
        if (g_ignore_stop) {
            report(slot, SERVICE_RUNNING);
            break;
        }
        report(slot, SERVICE_STOP_PENDING);
        slot.stop = true;
        break;
    case SERVICE_CONTROL_PAUSE:
        report(slot, SERVICE_PAUSE_PENDING);
        report(slot, SERVICE_PAUSED);
        break;
    case SERVICE_CONTROL_CONTINUE:
        report(slot, SERVICE_CONTINUE_PENDING);
        report(slot, SERVICE_RUNNING);
        break;
    default:
        break;
    }
    std::lock_guard lock(g_status_mutex);
    SetServiceStatus(slot.handle, &slot.status);
}

// A handler takes no context, so each slot gets its own.
template <int Index> void handler(DWORD control) {
    handle_control(g_slots[Index], control);
}
constexpr LPHANDLER_FUNCTION g_handlers[max_slots] = {handler<0>, handler<1>};

// The service side's refusals, logged as "probe <call> <error>".
void probe_service_calls() {
    SERVICE_STATUS_HANDLE wrong = RegisterServiceCtrlHandlerA("NotInTheTable", handler<0>);
    log_line("probe register " + std::to_string(wrong ? 0 : GetLastError()));
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    log_line("probe status-handle " + std::to_string(SetServiceStatus(0, &status) ? 0 : GetLastError()));
    SERVICE_STATUS_HANDLE own = RegisterServiceCtrlHandlerA(g_name.c_str(), handler<0>);
    status.dwCurrentState = 99;
    log_line("probe status-state " + std::to_string(SetServiceStatus(own, &status) ? 0 : GetLastError()));
    SERVICE_TABLE_ENTRYA table[] = {{g_name.data(), nullptr}, {nullptr, nullptr}};
    log_line("probe dispatcher " + std::to_string(StartServiceCtrlDispatcherA(table) ? 0 : GetLastError()));
}

// Big answers to controls that were never sent; the pause report after them shows they were read.
void flood_answers() {
    ntsys::proto::ServiceChannelToManager message;
    message.mutable_control_done()->set_name(std::string(60000, 'x'));
    for (long i = 0; i < g_flood; ++i) {
        message.mutable_control_done()->set_serial(1000000 + i);
        if (ntsys::write_frame(g_channel, message).is_error())
            break;
    }
    log_line("flooded");
}

void service_main(DWORD argc, LPSTR* argv) {
    std::string line = "main";
    for (DWORD i = 0; i < argc; ++i)
        line += std::string(" ") + argv[i];
    log_line(line);
    int index = argc > 0 && g_slot_count > 1 && ::strcasecmp(argv[0], g_slots[1].name.c_str()) == 0 ? 1 : 0;
    Slot& slot = g_slots[index];
    log_line("pid " + std::to_string(::getpid()));
    if (index == 0) {
        const char* display = std::getenv("DISPLAY");
        const char* authority = std::getenv("XAUTHORITY");
        log_line(std::string("env DISPLAY=") + (display ? display : "-") +
                 " XAUTHORITY=" + (authority ? authority : "-"));
        probe_service_calls();
    }
    slot.handle = RegisterServiceCtrlHandlerA(slot.name.c_str(), g_handlers[index]);
    if (!slot.handle) {
        log_line("register failed " + std::to_string(GetLastError()));
        return;
    }
    slot.status = {g_slot_count > 1 ? SERVICE_WIN32_SHARE_PROCESS : SERVICE_WIN32_OWN_PROCESS,
                   SERVICE_START_PENDING,
                   g_accepted,
                   0,
                   0,
                   0,
                   0};
    report(slot, SERVICE_RUNNING);
    if (index == 0 && g_flood > 0) {
        flood_answers();
        report(slot, SERVICE_PAUSED);
    }
    while (!slot.stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(g_slow_stop_ms));
    report(slot, SERVICE_STOPPED);
    log_line("stopped");
    log_line("ended " + slot.name);
}

// Writes a frame header promising far too much on the inherited channel, or one promising 64
// bytes and then 4 of them, and sits still.
void send_garbage(bool half_frame) {
    const char* channel = std::getenv("NTSYS_SERVICE_CHANNEL");
    const char too_long[] = "\xff\xff\xff\x7fjunk";
    const char half[] = "\x40\x00\x00\x00junk";
    const char* junk = half_frame ? half : too_long;
    if (channel && ::write(std::atoi(channel), junk, 8) < 0)
        log_line("garbage not written");
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// The file creation mask the process was started with, as "umask 022".
std::string creation_mask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    char text[16];
    std::snprintf(text, sizeof text, "umask %03o", static_cast<unsigned>(mask));
    return text;
}

// The descriptors the process was started with, as "fds 0 1 2 3".
std::string open_descriptors() {
    std::vector<int> numbers;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return "fds unknown";
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder))
            numbers.push_back(std::atoi(entry->d_name));
    }
    ::closedir(folder);
    std::sort(numbers.begin(), numbers.end());
    std::string line = "fds";
    for (int number : numbers)
        line += " " + std::to_string(number);
    return line;
}

void parse(int argc, char** argv, bool& no_dispatcher, bool& garbage, bool& half_frame) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool has_value = i + 1 < argc;
        if (option == "--name" && has_value)
            g_name = argv[++i];
        else if (option == "--also" && has_value && g_slot_count < max_slots)
            g_slots[g_slot_count++].name = argv[++i];
        else if (option == "--log" && has_value)
            g_log_path = argv[++i];
        else if (option == "--hang-control" && has_value)
            g_hang_control = std::strtol(argv[++i], nullptr, 10);
        else if (option == "--accept" && has_value)
            g_accepted = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 0));
        else if (option == "--slow-stop" && has_value)
            g_slow_stop_ms = std::strtol(argv[++i], nullptr, 10);
        else if (option == "--flood" && has_value)
            g_flood = std::strtol(argv[++i], nullptr, 10);
        else if (option == "--codes" && has_value)
            g_codes_path = argv[++i];
        else if (option == "--linger")
            g_linger = true;
        else if (option == "--ignore-stop")
            g_ignore_stop = true;
        else if (option == "--no-death-signal")
            ::prctl(PR_SET_PDEATHSIG, 0); // Lives on when the manager dies, unless told otherwise.
        else if (option == "--no-dispatcher")
            no_dispatcher = true;
        else if (option == "--garbage")
            garbage = true;
        else if (option == "--half-frame")
            garbage = half_frame = true;
    }
}

} // namespace

int main(int argc, char** argv) {
    bool no_dispatcher = false;
    bool garbage = false;
    bool half_frame = false;
    std::string descriptors = open_descriptors();
    parse(argc, argv, no_dispatcher, garbage, half_frame);
    log_line(descriptors + "; " + creation_mask());
    if (const char* channel = std::getenv("NTSYS_SERVICE_CHANNEL"))
        g_channel = std::atoi(channel);
    if (garbage) {
        send_garbage(half_frame);
        return 0;
    }
    if (no_dispatcher) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    g_slot_count = std::min(g_slot_count, max_slots);
    SERVICE_TABLE_ENTRYA table[max_slots + 1] = {};
    for (int i = 0; i < g_slot_count; ++i)
        table[i] = {g_slots[i].name.data(), service_main};
    if (StartServiceCtrlDispatcherA(table)) {
        log_line("dispatcher returned");
        if (g_linger)
            std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    DWORD error = GetLastError();
    std::printf("dispatcher error %lu\n", static_cast<unsigned long>(error));
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        return 0;
    // As a program would that goes on without its manager.
    log_line("dispatcher failed " + std::to_string(error));
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 1;
}
