// The daemon's pool of reading links: bounded, and a read past the bound waits for a link to come
// back instead of failing or opening more.
#include "daemon/eventlog/reader_links.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

using ntsys::daemon::ReaderLinks;
using ntsys::daemon::SqliteDatabase;

TEST(ReaderLinks, ABorrowPastTheBoundWaitsForALinkToComeBack) {
    char pattern[] = "/tmp/ntsys-links-XXXXXX";
    std::string folder = ::mkdtemp(pattern);
    std::atomic<int> opened{0};
    ReaderLinks links(
        [&] {
            ++opened;
            return SqliteDatabase::open(folder + "/links.db");
        },
        1, 2);
    auto first = links.borrow();
    auto second = links.borrow();
    ASSERT_FALSE(first.is_error() || second.is_error());
    std::atomic<bool> third_got{false};
    std::jthread third([&] {
        auto link = links.borrow();
        third_got = !link.is_error();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(third_got) << "two are lent, so the third waits";
    { ReaderLinks::Borrowed returned = std::move(first.value()); }
    bool got = ntsys::testing::wait_until([&] { return third_got.load(); }, std::chrono::seconds(5));
    if (!got) {
        ReaderLinks::Borrowed returned = std::move(second.value());
        // A waiter that nothing wakes would hang the join: end the test's process instead.
        if (!ntsys::testing::wait_until([&] { return third_got.load(); }, std::chrono::seconds(5))) {
            ADD_FAILURE() << "the waiting read is never woken";
            std::_Exit(1);
        }
    }
    third.join();
    EXPECT_TRUE(got) << "a returned link goes to the waiting read";
    EXPECT_EQ(opened.load(), 2) << "the returned link was reused, not a third opened";
    std::filesystem::remove_all(folder);
}
