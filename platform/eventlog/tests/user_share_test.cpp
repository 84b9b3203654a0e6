// What one ordinary user's entries may take of a log: beyond their share their own oldest entries
// go, never other users' or the services'; and a log that may not overwrite tells the System log
// once that it is full.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <algorithm>
#include <chrono>

using eventlog_test::Entry;
using ntsys::eventlog::EventRecord;
using ntsys::testing::TestInstance;

namespace {

// Checks how the Application log spends its space by writing entries as root and as an
// unprivileged user, then reading whole logs back. The share test runs once per ShareCase: root
// writes, the other user floods, root writes again, and the surviving records are split by writer
// and measured. The full-log test instead forbids overwriting and counts the notices that reach
// the System log. Both set the log's registry values before the first write, and both skip when
// privileges cannot be dropped.
const std::string application_key = std::string(eventlog_test::eventlog_key) + "\\Application";
// The flood's length and the expected shares derive from this: 262144 bytes give a share of 65536
// at 25 percent and 131072 at 50.
constexpr DWORD log_size = 256 * 1024;

// Keeps the log's order, so front() and back() of the result are that user's oldest and newest
// surviving entries.
std::vector<EventRecord> records_of(const std::vector<EventRecord>& all, long long uid) {
    std::vector<EventRecord> mine;
    std::copy_if(all.begin(), all.end(), std::back_inserter(mine),
                 [&](const EventRecord& r) { return ntsys::eventlog::uid_of_sid(r.user_sid) == uid; });
    return mine;
}

// Sums the Length each record states for itself, so headers and padding count towards the share as
// well as the text.
std::uint64_t bytes_of(const std::vector<EventRecord>& records) {
    std::uint64_t total = 0;
    for (const auto& record : records)
        total += record.header.Length;
    return total;
}

struct ShareCase {
    const char* name;
    DWORD setting; // UserShare, 0 for none.
    DWORD percent; // What it gives.
};

class UserShare : public ::testing::TestWithParam<ShareCase> {};

} // namespace

TEST_P(UserShare, AFloodByOneUserEvictsOnlyTheirOwnOldestEntries) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    ASSERT_EQ(eventlog_test::set_machine_dword(application_key, "MaxSize", log_size), ERROR_SUCCESS);
    // A setting of 0 leaves the value unwritten, so that case tests a missing UserShare rather
    // than one set to zero.
    if (GetParam().setting) {
        ASSERT_EQ(eventlog_test::set_machine_dword(application_key, "UserShare", GetParam().setting),
                  ERROR_SUCCESS);
    }
    // These take record numbers 1 to 20 and are the oldest in the log, so plain oldest-first
    // eviction would remove them before any of the flood.
    for (DWORD id = 1; id <= 20; ++id)
        ASSERT_EQ(eventlog_test::report("RootService", {EVENTLOG_INFORMATION_TYPE, 0, id, {"root"}, {}}), 0u);
    // Twice the whole log, from one user.
    int code = ntsys::testing::run_unprivileged([] {
        Entry entry{EVENTLOG_WARNING_TYPE, 0, 0, {std::string(2000, 'n')}, {}};
        // The bound is 2 * 262144 / 2000 = 262 writes, with event IDs 1001 to 1262. Counting only
        // the 2000 characters of text, that is already about twice MaxSize.
        for (DWORD id = 1; id <= 2 * log_size / 2000; ++id) {
            entry.id = 1000 + id;
            if (eventlog_test::report("Flood", entry) != ERROR_SUCCESS)
                return static_cast<int>(id);
        }
        return 0;
    });
    ASSERT_EQ(code, 0) << "the flood's own entries made room for it; write " << code << " failed";
    // Root can still write after the flood, and ID 21 continues the first twenty so the check
    // below can expect an unbroken 1 to 21.
    ASSERT_EQ(eventlog_test::report("RootService", {EVENTLOG_INFORMATION_TYPE, 0, 21, {"root"}, {}}), 0u);

    auto all = eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ);
    auto root = records_of(all, 0);
    ASSERT_EQ(root.size(), 21u) << "no entry of root's service went";
    for (DWORD i = 0; i < root.size(); ++i)
        EXPECT_EQ(root[i].header.EventID, i + 1);
    long long nobody = ::getpwnam("nobody")->pw_uid;
    auto flood = records_of(all, nobody);
    // At 25 percent this is 262144 * 25 / 100 = 65536 bytes, which holds at most 32 flood entries
    // of over 2000 bytes each.
    std::uint64_t share = std::uint64_t(log_size) * GetParam().percent / 100;
    EXPECT_LE(bytes_of(flood), share);
    // Allows less than two entries of slack below the share, because eviction removes whole
    // records and can't land on the exact byte count.
    EXPECT_GT(bytes_of(flood) + 2 * flood.front().header.Length, share) << "the share is used, not less";
    EXPECT_EQ(flood.back().header.EventID, 1000 + 2 * log_size / 2000) << "the newest are kept";
    // Holds only if the surviving IDs have no gap: if 1233 to 1262 remained, 1262 - 1233 + 1 = 30
    // would have to match the number of entries.
    EXPECT_EQ(flood.back().header.EventID - flood.front().header.EventID + 1, flood.size())
        << "the flood's oldest went, in order";
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].header.RecordNumber, all[i].header.RecordNumber);
    // Every write used up a number, evicted or not: 20 from root, 262 from the flood and 1 more
    // from root make 283.
    EXPECT_EQ(all.back().header.RecordNumber, 20 + 2 * log_size / 2000 + 1) << "numbers keep rising";

    HANDLE log = OpenEventLogA(nullptr, "Application");
    DWORD count = 0, oldest = 0;
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
    // Eviction leaves a gap in the middle of the numbering, so the count can't be worked out as
    // newest minus oldest plus one.
    EXPECT_EQ(count, all.size()) << "the count is of the entries kept";
    EXPECT_EQ(oldest, 1u);
    // A record that went reads as the next one that is there.
    DWORD gone = 21;
    ASSERT_LT(gone, flood.front().header.RecordNumber);
    std::vector<char> buffer(64 * 1024);
    DWORD read = 0, needed = 0;
    ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, gone, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &read, &needed))
        << GetLastError();
    auto next = ntsys::eventlog::parse_records(buffer.data(), read);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().header.RecordNumber, flood.front().header.RecordNumber);
    CloseEventLog(log);
}

// The value 101 is no valid percentage, so the last case expects the same 25 as when nothing is
// set.
INSTANTIATE_TEST_SUITE_P(Settings, UserShare,
                         ::testing::Values(ShareCase{"AQuarterByDefault", 0, 25}, ShareCase{"Half", 50, 50},
                                           ShareCase{"OutOfRangeIsTheDefault", 101, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

// The System log hears of it once when the log starts refusing, and again only after the log has
// taken an entry since.
TEST(UserShare, ALogThatMayNotOverwriteReportsOnceThatItIsFull) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    ASSERT_EQ(eventlog_test::set_machine_dword(application_key, "MaxSize", 32 * 1024), ERROR_SUCCESS);
    // A Retention of all ones means that old entries are never overwritten, so a full log has to
    // refuse new ones.
    ASSERT_EQ(eventlog_test::set_machine_dword(application_key, "Retention", 0xFFFFFFFFu), ERROR_SUCCESS);
    // Writes until the first error and returns it. A hundred entries of 1000 characters exceed
    // both the 32 KB and the 48 KB size used here, so ERROR_SUCCESS would mean that the log never
    // refused.
    auto fill = [] {
        Entry entry{EVENTLOG_INFORMATION_TYPE, 0, 1, {std::string(1000, 'x')}, {}};
        DWORD error = ERROR_SUCCESS;
        for (int i = 0; i < 100 && error == ERROR_SUCCESS; ++i)
            error = eventlog_test::report("Filler", entry);
        return error;
    };
    // Counts only event 6000 from EventLog whose single string names the Application log, so other
    // System entries don't disturb the result.
    auto full_reports = [] {
        auto system = eventlog_test::read_log("System", EVENTLOG_FORWARDS_READ);
        return std::count_if(system.begin(), system.end(), [](const EventRecord& r) {
            return r.header.EventID == 6000 && r.source == "EventLog" && r.strings.size() == 1 &&
                   r.strings[0] == "Application";
        });
    };
    ASSERT_EQ(fill(), DWORD(ERROR_LOG_FILE_FULL));
    // An ordinary user's writes fail the same way and report nothing more.
    int code = ntsys::testing::run_unprivileged([] {
        // These entries are far smaller than the filler's and must still be refused. The count
        // below then shows that repeated refusals add no second notice.
        for (int i = 0; i < 3; ++i)
            if (eventlog_test::report("Filler", {EVENTLOG_INFORMATION_TYPE, 0, 2, {"late"}, {}}) !=
                ERROR_LOG_FILE_FULL)
                return 1;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(full_reports(), 1);
    // The stored record carries only the log's name, so this checks that the viewer turns it into
    // the full sentence.
    auto shown = ntsys::testing::run_program(ntsys::testing::program_path("eventvwr"),
                                             {"list", "--log", "System", "--id", "6000"});
    EXPECT_NE(shown.output.find("The Application log file is full."), std::string::npos) << shown.output;
    // Room comes; the log takes entries again, then fills once more.
    ASSERT_EQ(eventlog_test::set_machine_dword(application_key, "MaxSize", 48 * 1024), ERROR_SUCCESS);
    // The new size need not apply at once, so each poll tries a real write. The one that succeeds
    // is also the accepted entry that allows a second notice.
    ASSERT_TRUE(ntsys::testing::wait_until(
        [] {
            return eventlog_test::report("Filler", {EVENTLOG_INFORMATION_TYPE, 0, 3, {"again"}, {}}) == 0;
        },
        std::chrono::seconds(5)))
        << "the new size is read within seconds";
    // Accepting entries again reports nothing by itself; only the next refusal, after the second
    // fill, raises the count to 2.
    EXPECT_EQ(full_reports(), 1);
    ASSERT_EQ(fill(), DWORD(ERROR_LOG_FILE_FULL));
    EXPECT_EQ(full_reports(), 2);
}
