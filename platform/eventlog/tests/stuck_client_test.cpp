// A client that sends reports and never reads the replies holds up its own connection only:
// the other writers' entries are committed and acknowledged meanwhile.
#include "eventlog_test_support.h"
#include "ntsys.pb.h"
#include "raw_client.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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
    std::vector<std::thread> threads;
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
