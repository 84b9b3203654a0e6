// A small service for the console's tests. Command line: NAME MODE [RECORD_FILE]
// MODE "full" accepts stop and pause/continue, "stoponly" only stop, "ignorestop" accepts stop
// but stays running. Every custom code received is appended to RECORD_FILE, one per line.
#include <ntsys/scm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string g_name;                  // The service's name, as the command line gave it.
std::string g_mode;                  // How it answers stop and pause.
std::string g_record;                // Where custom codes are recorded; empty for nowhere.
SERVICE_STATUS_HANDLE g_handle = 0;  // Status handle from the dispatcher.
SERVICE_STATUS g_status{};           // The last state reported.
std::atomic<bool> g_stopping{false}; // Set by the handler, read by the main routine.

void report(DWORD state) {
    g_status.dwCurrentState = state;
    SetServiceStatus(g_handle, &g_status);
}

void record_code(DWORD code) {
    if (g_record.empty())
        return;
    if (FILE* file = std::fopen(g_record.c_str(), "a")) {
        std::fprintf(file, "%u\n", code);
        std::fclose(file);
    }
}

void handler(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        if (g_mode == "ignorestop")
            return report(SERVICE_RUNNING);
        g_stopping = true;
        return report(SERVICE_STOP_PENDING);
    case SERVICE_CONTROL_PAUSE:
        return report(SERVICE_PAUSED);
    case SERVICE_CONTROL_CONTINUE:
        return report(SERVICE_RUNNING);
    default:
        if (control >= 128 && control <= 255)
            record_code(control);
        return report(g_status.dwCurrentState);
    }
}

void service_main(DWORD, LPSTR*) {
    g_handle = RegisterServiceCtrlHandlerA(g_name.c_str(), handler);
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwControlsAccepted =
        g_mode == "full" ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE : SERVICE_ACCEPT_STOP;
    report(SERVICE_RUNNING);
    while (!g_stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    report(SERVICE_STOPPED);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME MODE [RECORD_FILE]\n", argv[0]);
        return 2;
    }
    g_name = argv[1];
    g_mode = argv[2];
    g_record = argc > 3 ? argv[3] : "";
    SERVICE_TABLE_ENTRYA table[] = {{g_name.data(), service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
