// bench_idle [CONNECTIONS]: what idle clients cost the daemon: its resident memory and its threads
// with 10,000 connections (by default) that each said hello and then wait, beside the same daemon
// before they came. The limits are raised for the run; the connections are root's, one process.
#include "scale_tools.h"

#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"
#include "testing/test_instance.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool hello(int fd) {
    ntsys::proto::ClientMessage message;
    message.mutable_call()->set_serial(1);
    message.mutable_call()->mutable_hello()->set_protocol_version(1);
    ntsys::proto::Reply reply;
    return !ntsys::write_frame(fd, message).is_error() && !ntsys::read_frame(fd, reply).is_error() &&
           reply.has_hello();
}

long threads_of(pid_t pid) {
    long count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ++count;
    return count;
}

void report(const char* when, pid_t daemon) {
    bench::Memory memory = bench::memory_of(daemon);
    std::printf("  %-40s resident %7.1f MiB (its own %6.1f MiB), %ld threads\n", when,
                memory.rss_kib / 1024.0, memory.anonymous_kib / 1024.0, threads_of(daemon));
}

} // namespace

int main(int argc, char** argv) {
    long wanted = argc > 1 ? std::atol(argv[1]) : 10000;
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    descriptors.rlim_cur = descriptors.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
    std::string limit = std::to_string(wanted + 64);
    ntsys::testing::TestInstance instance({"--max-clients", limit, "--max-clients-per-process", limit});
    std::string socket = ntsys::instance::socket_path(instance.root());
    pid_t daemon = instance.daemon_pid();
    std::printf("%ld idle connections, load %.1f\n", wanted, bench::load_average());
    {
        // The baseline: the daemon after one client came and went, so that its first call's work is done.
        auto probe = ntsys::system::unix_connect(socket);
        if (probe.is_error() || !hello(probe.value().get()))
            return 1;
    }
    bench::Memory before = bench::memory_of(daemon);
    report("served one client, none now", daemon);
    std::vector<ntsys::Fd> held;
    for (long i = 0; i < wanted; ++i) {
        auto fd = ntsys::system::unix_connect(socket);
        if (fd.is_error() || !hello(fd.value().get())) {
            std::fprintf(stderr, "connection %ld was not served\n", i);
            return 1;
        }
        held.push_back(fd.release_value());
    }
    bench::Memory after = bench::memory_of(daemon);
    report("with them all waiting", daemon);
    std::printf(
        "  their cost: %.1f MiB, %.0f bytes a connection (goal at most 20 MB for 10,000, no thread each)\n",
        (after.rss_kib - before.rss_kib) / 1024.0, (after.rss_kib - before.rss_kib) * 1024.0 / wanted);
    held.clear();
    return 0;
}
