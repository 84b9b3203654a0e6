// Writes COUNT entries as writer INDEX and appends the number of each entry the daemon
// acknowledged to ACK_FILE, one per line, at once. Stops at the first failure.
#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INDEX COUNT ACK_FILE\n", argv[0]);
        return 2;
    }
    std::string writer = std::string("writer ") + argv[1];
    long count = std::strtol(argv[2], nullptr, 10);
    int acks = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    HANDLE source = RegisterEventSourceA(nullptr, "CrashWriter");
    if (acks < 0 || !source) {
        std::fprintf(stderr, "%s: cannot start, error %u\n", writer.c_str(), GetLastError());
        return 0;
    }
    for (long i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        LPCSTR strings[] = {writer.c_str(), number.c_str()};
        if (!ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, static_cast<DWORD>(i), nullptr, 2, 0, strings,
                          nullptr)) {
            std::fprintf(stderr, "%s: stopped at %ld, error %u\n", writer.c_str(), i, GetLastError());
            return 0;
        }
        std::string line = number + "\n";
        if (::write(acks, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 3;
    }
    return 0;
}
