// Many writers at once: each entry of a large batch is acknowledged, and a client that sends
// reports and never reads the replies holds up its own connection only.
#include "eventlog/tests/eventlog_test_support.h"
#include "proto/ntsys.pb.h"
#include "testing/raw_client.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using ntsys::testing::RawClient;
using ntsys::testing::TestInstance;
using ntsys::testing::wait_until;

TEST(StuckClient, AClientThatStopsReadingHoldsUpNoOtherWriter) {
    TestInstance instance;
    RawClient stuck(instance.root());
    std::uint64_t source = stuck.register_source("Stuck");
    ASSERT_NE(source, 0u);
    ntsys::proto::EventLogCall report;
    report.mutable_report_event()->set_handle(source);
    report.mutable_report_event()->set_type(EVENTLOG_WARNING_TYPE);
    report.mutable_report_event()->add_strings(std::string(200, 's'));
    // The daemon answers each report within a commit; once the socket has taken nothing for a
    // while, the daemon is waiting to write a reply nobody reads.
    long sent = 0;
    auto last_taken = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until(
        [&] {
            while (stuck.send_only(report)) {
                ++sent;
                last_taken = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - last_taken > std::chrono::milliseconds(300);
        },
        std::chrono::seconds(30)));

    constexpr int writers = 4, each = 50;
    std::atomic<int> finished{0}, failed{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < each; ++n)
                failed += eventlog_test::report("Other", {EVENTLOG_INFORMATION_TYPE, 0, 7, {"x"}, {}}) != 0;
            ++finished;
        });
    }
    // A stalled commit would leave the writers waiting for ever: end the process instead.
    if (!wait_until([&] { return finished == writers; }, std::chrono::seconds(30))) {
        ADD_FAILURE() << "the other writers are held up by the client that does not read";
        std::_Exit(1);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    int others = 0;
    for (const auto& record : eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ))
        others += record.source == "Other";
    EXPECT_EQ(others, writers * each);
}

TEST(ConcurrentWriters, EveryWriterOfALargeBatchIsAcknowledged) {
    TestInstance instance;
    // Connections of their own, so that the writers' entries meet in the same commits.
    constexpr int writers = 64, each = 30;
    std::atomic<int> finished{0}, failed{0};
    std::mutex records_mutex;
    std::vector<DWORD> records;
    std::vector<std::jthread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&] {
            RawClient client(instance.root());
            ntsys::proto::EventLogCall report;
            report.mutable_report_event()->set_handle(client.register_source("Many"));
            report.mutable_report_event()->set_type(EVENTLOG_INFORMATION_TYPE);
            for (int n = 0; n < each; ++n) {
                ntsys::proto::EventLogReply reply;
                if (client.call(report, &reply) != ERROR_SUCCESS) {
                    ++failed;
                    continue;
                }
                std::lock_guard lock(records_mutex);
                records.push_back(reply.report_event().record_number());
            }
            ++finished;
        });
    }
    // A writer nobody wakes would wait for ever: end the process instead.
    if (!wait_until([&] { return finished == writers; }, std::chrono::seconds(60))) {
        ADD_FAILURE() << writers - finished << " writers were never acknowledged";
        std::_Exit(1);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    std::sort(records.begin(), records.end());
    std::vector<DWORD> expected(writers * each);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(records, expected) << "each acknowledgement names its own record";
}
