/*
 * Times a group of forked writers from a common start to the exit of the last one. The children
 * first connect and then block on a pipe; the parent starts the clock and closes the pipe's write
 * end, which releases them all at once. Exit codes carry the outcome back.
 */
#include "bench_setup.h"

#include <ntsys/eventlog.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace bench {

namespace {

// A child's work: connect, wait for the start signal, write, and exit 0 when every entry was taken.
[[noreturn]] void write_entries(int start_fd, long count) {
    HANDLE source = RegisterEventSourceA(nullptr, "Bench");
    char go;
    // The start signal is end of file, so read returning 0 means go and only a negative result is
    // an error.
    if (!source || ::read(start_fd, &go, 1) < 0)
        std::_Exit(2);
    LPCSTR strings[] = {entry_text.c_str()};
    for (long i = 0; i < count; ++i) {
        if (!ReportEventA(source, 4, 0, 0x40000002u, nullptr, 1, static_cast<DWORD>(entry_data.size()),
                          strings, const_cast<char*>(entry_data.data())))
            std::_Exit(1);
    }
    DeregisterEventSource(source);
    std::_Exit(0);
}

} // namespace

Throughput daemon_writers(int writers, long entries_per_writer) {
    int start[2];
    if (::pipe(start) != 0)
        return {};
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            // The child has just closed its copy of the write end; while any copy stays open, no
            // reader sees end of file.
            write_entries(start[0], entries_per_writer);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    // Give the children time to connect, so that the clock measures writing only.
    ::usleep(300 * 1000);
    auto begin = std::chrono::steady_clock::now();
    ::close(start[1]);
    bool all_written = true;
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        all_written = all_written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    // One failed writer voids the whole figure, which then reads as 0 entries per second.
    if (!all_written)
        return {};
    return {writers * entries_per_writer, elapsed.count()};
}

} // namespace bench
