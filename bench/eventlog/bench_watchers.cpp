// A read of a log, which the daemon carries out on its pool, while N log watches wait parked
// (Logbook windows following a log), beside the same read on the same daemon while none wait; the
// two blocks of a round alternate which goes first, and the watches are parked afresh for each
// (support/paired.h's way, with the parking outside the timing). Run by hand:
// bench_watchers [WATCHERS [ROUNDS]].
#include "proto/ntsys.pb.h"
#include "support/paired.h"
#include "testing/raw_client.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace ntsys;
using ntsys::testing::RawClient;

std::uint64_t open_application(RawClient& client) {
    proto::EventLogCall open;
    open.mutable_open_log()->set_name("Application");
    proto::EventLogReply opened;
    return client.call(open, &opened) == ERROR_SUCCESS ? opened.handle().handle() : 0;
}

// A connection whose watch waits for the log to change, for longer than the run.
std::unique_ptr<RawClient> parked_watch(const std::string& root) {
    auto client = std::make_unique<RawClient>(root);
    std::uint64_t log = open_application(*client);
    proto::EventLogCall look;
    look.mutable_watch_log()->set_handle(log);
    proto::EventLogReply now;
    if (log == 0 || client->call(look, &now) != ERROR_SUCCESS)
        return nullptr;
    proto::EventLogCall watch = look;
    watch.mutable_watch_log()->set_newest_record(now.watch_log().newest_record());
    watch.mutable_watch_log()->set_oldest_record(now.watch_log().oldest_record());
    watch.mutable_watch_log()->set_timeout_ms(60000);
    return client->send_only(watch) ? std::move(client) : nullptr;
}

// Reads the log's first entry; false when the read failed.
bench::Operation first_entry(RawClient& client, std::uint64_t log) {
    return [&client, log] {
        proto::EventLogCall read;
        read.mutable_read_log()->set_handle(log);
        read.mutable_read_log()->set_flags(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ);
        read.mutable_read_log()->set_record_offset(1);
        read.mutable_read_log()->set_buffer_size(4096);
        return client.call(read) == ERROR_SUCCESS;
    };
}

bool write_one(const std::string& root) {
    RawClient writer(root);
    proto::EventLogCall call;
    call.mutable_report_event()->set_handle(writer.register_source("Bench"));
    call.mutable_report_event()->add_strings("watched");
    return writer.call(call) == ERROR_SUCCESS;
}

} // namespace

// Parks the watches; false when one could not be.
bool park_all(const std::string& root, int watchers, std::vector<std::unique_ptr<RawClient>>& parked) {
    parked.clear();
    for (int i = 0; i < watchers; ++i) {
        parked.push_back(parked_watch(root));
        if (!parked.back())
            return false;
    }
    return true;
}

constexpr int reads_a_block = 200;

int main(int argc, char** argv) {
    int watchers = argc > 1 ? std::atoi(argv[1]) : 64;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    ntsys::testing::TestInstance instance;
    RawClient reader(instance.root());
    std::uint64_t log = open_application(reader);
    if (!write_one(instance.root()) || log == 0) {
        std::fprintf(stderr, "bench_watchers: no daemon to write to\n");
        return 1;
    }
    auto read = bench::timed(first_entry(reader, log));
    std::vector<double> with, without, ratios;
    std::vector<std::unique_ptr<RawClient>> parked;
    size_t answered = 0;
    for (int round = -1; round < rounds; ++round) { // Round -1 warms up, untimed.
        double a = 0, b = 0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == (round % 2 == 0)) {
                if (!park_all(instance.root(), watchers, parked)) {
                    std::fprintf(stderr, "bench_watchers: a watch could not be parked\n");
                    return 1;
                }
                a = bench::time_block(read, reads_a_block);
                for (auto& watch : parked)
                    answered += watch->has_reply();
                parked.clear();
            } else {
                b = bench::time_block(read, reads_a_block);
            }
        }
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_watchers: a read failed\n");
            return 1;
        }
        if (round >= 0) {
            with.push_back(a);
            without.push_back(b);
            ratios.push_back(a / b);
        }
    }
    std::printf(
        "read of the first entry with %d watches parked: %.1f us; with none: %.1f us; ratio min %.2f, "
        "median %.2f (%d rounds of %d reads); watches answered during the reads: %zu\n",
        watchers, bench::median(with), bench::median(without),
        *std::min_element(ratios.begin(), ratios.end()), bench::median(ratios), rounds, reads_a_block,
        answered);
    return 0;
}
