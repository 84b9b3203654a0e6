// Clearing, saving and watching a log, and the filters on several types, category, user and
// computer: what administrators may do, what others are refused, and that a clear drops only
// what was saved.
#include "eventlog/tests/eventlog_test_support.h"
#include "proto/ntsys.pb.h"
#include "testing/raw_client.h"
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include <ntsys/synch.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

using eventlog_test::Entry;
using ntsys::testing::RawClient;
using ntsys::testing::TemporaryFolder;
using ntsys::testing::TestInstance;

namespace {

// A line that is not JSON makes parse throw, which fails the test. A file that cannot be opened
// gives no lines, so callers check the count before they index.
std::vector<nlohmann::json> json_lines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Entry i gets event id i and the text "entry i", so in a new log the event id equals the record
// number. The function returns void because ASSERT_EQ needs that; a failure ends only this helper.
void write_numbered(int count, WORD type = EVENTLOG_INFORMATION_TYPE) {
    for (int i = 1; i <= count; ++i)
        ASSERT_EQ(
            eventlog_test::report("Saver", {type, 3, DWORD(i), {"entry " + std::to_string(i)}, "\x01\xff"}),
            0u);
}

TEST(EventLogClear, SavesEveryFieldThenClearsAndNumbersGoOn) {
    TestInstance instance({"--computer-name", "clearbox"});
    TemporaryFolder folder;
    write_numbered(5);
    HANDLE log = OpenEventLogA(nullptr, "Application");
    ASSERT_NE(log, nullptr);
    std::string saved = folder.path() + "/saved.jsonl";
    // The path makes the call save the entries before it drops them; a null path, as in the tests
    // below, clears without saving.
    ASSERT_TRUE(ClearEventLogA(log, saved.c_str())) << GetLastError();

    auto lines = json_lines(saved);
    ASSERT_EQ(lines.size(), 5u);
    // The saved lines run from oldest to newest, so index 0 is record 1 and index 4 is record 5.
    EXPECT_EQ(lines[0]["record"], 1);
    EXPECT_EQ(lines[4]["record"], 5);
    EXPECT_EQ(lines[4]["source"], "Saver");
    EXPECT_EQ(lines[4]["event_id"], 5);
    EXPECT_EQ(lines[4]["category"], 3);
    EXPECT_EQ(lines[4]["computer"], "CLEARBOX");
    EXPECT_EQ(lines[4]["strings"], nlohmann::json::array({"entry 5"}));
    // The data goes out as hex digits: the byte ff is not valid UTF-8 and could not stand in JSON
    // text as it is.
    EXPECT_EQ(lines[4]["data_hex"], "01ff");
    EXPECT_EQ(lines[4]["user"], "S-1-5-21-" + std::to_string(::getuid()));
    EXPECT_GT(lines[4]["time_written"].get<long long>(), 0);
    struct stat status {};
    ASSERT_EQ(::stat(saved.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also carries, leaving read and write for the
    // owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "a saved log may hold what only its readers may see";

    DWORD count = 99;
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    EXPECT_EQ(count, 0u);
    // This entry has event id 1 again but follows five cleared records, so its record number is 6.
    write_numbered(1);
    auto after = eventlog_test::read_all(log, EVENTLOG_FORWARDS_READ);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].header.RecordNumber, 6u) << "record numbers go on after a clear";

    // The file written by the clear above is still there, which is what makes this backup fail.
    EXPECT_FALSE(BackupEventLogA(log, saved.c_str())) << "an existing file is never overwritten";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // The parent folders do not exist, so the file cannot be created. The count after it must
    // still be 1, the entry written since the first clear.
    EXPECT_FALSE(ClearEventLogA(log, (folder.path() + "/no/such/folder").c_str()));
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    EXPECT_EQ(count, 1u) << "a save that failed clears nothing";
    CloseEventLog(log);
}

TEST(EventLogClear, DropsOnlyUpToTheRecordNamed) {
    TestInstance instance;
    write_numbered(5);
    // ClearEventLogA has no argument for a record number, so the test sends the daemon's own
    // messages to name one.
    RawClient client(instance.root());
    ntsys::proto::EventLogCall open;
    open.mutable_open_log()->set_name("Application");
    ntsys::proto::EventLogReply opened;
    ASSERT_EQ(client.call(open, &opened), 0u);
    ntsys::proto::EventLogCall clear;
    clear.mutable_clear_log()->set_handle(opened.handle().handle());
    // The bound is inclusive: through 3 drops records 1, 2 and 3 and leaves 4 and 5, so the oldest
    // becomes 4.
    clear.mutable_clear_log()->set_through_record(3);
    ntsys::proto::EventLogReply cleared;
    ASSERT_EQ(client.call(clear, &cleared), 0u);
    EXPECT_EQ(cleared.clear_log().cleared(), 3u);
    auto left = eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].header.RecordNumber, 4u);
    HANDLE log = OpenEventLogA(nullptr, "Application");
    DWORD oldest = 0;
    ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
    EXPECT_EQ(oldest, 4u);
    CloseEventLog(log);
}

TEST(EventLogClear, OthersMayReadAndSaveButNotClear) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    write_numbered(2);
    // Each failing step returns a number of its own, so the code compared with 0 at the end tells
    // which step stopped.
    int code = ntsys::testing::run_unprivileged([&] {
        HANDLE log = OpenEventLogA(nullptr, "Application");
        if (!log)
            return 10;
        // Opening must succeed first, so that the refusal is known to come from the clear and not
        // from the handle.
        if (ClearEventLogA(log, nullptr) || GetLastError() != ERROR_ACCESS_DENIED)
            return 11;
        // The daemon refuses it too, whatever the library would have checked.
        RawClient client(instance.root());
        ntsys::proto::EventLogCall open;
        open.mutable_open_log()->set_name("Application");
        ntsys::proto::EventLogReply opened;
        if (client.call(open, &opened) != 0)
            return 12;
        ntsys::proto::EventLogCall clear;
        clear.mutable_clear_log()->set_handle(opened.handle().handle());
        // The highest number a DWORD holds would cover both entries, so had the clear been carried
        // out, the final count of 2 would not hold.
        clear.mutable_clear_log()->set_through_record(0xFFFFFFFFu);
        if (client.call(clear) != ERROR_ACCESS_DENIED)
            return 13;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ).size(), 2u);
}

TEST(EventLogNotify, SignalsOnWriteAndClearAndNotOtherwise) {
    TestInstance instance;
    HANDLE log = OpenEventLogA(nullptr, "Application");
    ASSERT_NE(log, nullptr);
    // The event resets itself and starts unsignalled. A successful wait uses up the signal, so
    // each later wait needs a new change in the log to succeed.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(NotifyChangeEventLog(log, event)) << GetLastError();
    // This wait must come before the first write: it shows that asking for the watch does not
    // itself signal the event.
    EXPECT_EQ(WaitForSingleObject(event, 400), DWORD(WAIT_TIMEOUT)) << "nothing was written";
    write_numbered(1);
    EXPECT_EQ(WaitForSingleObject(event, 5000), DWORD(WAIT_OBJECT_0));
    ASSERT_TRUE(ClearEventLogA(log, nullptr));
    EXPECT_EQ(WaitForSingleObject(event, 5000), DWORD(WAIT_OBJECT_0));
    // A write by another user's process is seen the same way.
    if (ntsys::testing::can_drop_privileges()) {
        EXPECT_EQ(ntsys::testing::run_unprivileged([] { return int(eventlog_test::report("Visitor", {})); }),
                  0);
        EXPECT_EQ(WaitForSingleObject(event, 5000), DWORD(WAIT_OBJECT_0));
    }
    // The time limit shows that closing the log does not sit out a watch that is still waiting for
    // a change.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(CloseEventLog(log));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "the watch ends with the log";
    EXPECT_TRUE(CloseHandle(event));
    // A wait on a closed handle fails at once, which is a different result from the timeout an
    // unsignalled event would give.
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_FAILED));
    EXPECT_FALSE(NotifyChangeEventLog(log, event));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// Past the watches an ordinary user may have waiting in the daemon, the watch looks now and then
// instead, and still signals every change.
TEST(EventLogNotify, PastTheUsersWaitingWatchesItStillSignals) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    // With a limit of 0 the very first watch is already past it, so no others need to be set up.
    TestInstance instance({"--max-watches-per-user", "0"});
    int code = ntsys::testing::run_unprivileged([] {
        HANDLE log = OpenEventLogA(nullptr, "Application");
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!log || !event || !NotifyChangeEventLog(log, event))
            return 10;
        if (WaitForSingleObject(event, 600) != WAIT_TIMEOUT)
            return 11; // Signalled though nothing was written: the refusal ended the watch.
        // Two rounds, because the watch has to go on after its first signal. The event resets
        // itself, so the second wait cannot succeed on the first write.
        for (int i = 0; i < 2; ++i) {
            if (eventlog_test::report("Visitor", {}) != ERROR_SUCCESS)
                return 12;
            if (WaitForSingleObject(event, 5000) != WAIT_OBJECT_0)
                return 13;
        }
        CloseEventLog(log);
        CloseHandle(event);
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// One case: a filter and what it should let through from the five entries that the test writes.
// The filter's texts are bare pointers, so they must outlive the case.
struct FilterCase {
    const char* name;
    NTSYS_EVENTLOG_FILTER filter;
    std::vector<DWORD> ids; // Event ids read back, newest first.
};

// gtest calls this to show a parameter; without it, a failure would print the struct as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class EventLogFilter : public ::testing::TestWithParam<FilterCase> {};

// Writes ids 1 to 5 with categories 1, 2, 1, 2, 2. This process writes the first four and another
// user the fifth, so that the user filters have something to tell apart. Without root the test is
// skipped before any filter is tried.
TEST_P(EventLogFilter, TakesOnlyTheEntriesThatMatch) {
    TestInstance instance({"--computer-name", "filterbox"});
    ASSERT_EQ(eventlog_test::report("A", {EVENTLOG_ERROR_TYPE, 1, 1, {}, ""}), 0u);
    ASSERT_EQ(eventlog_test::report("A", {EVENTLOG_WARNING_TYPE, 2, 2, {}, ""}), 0u);
    ASSERT_EQ(eventlog_test::report("A", {EVENTLOG_SUCCESS, 1, 3, {}, ""}), 0u);
    ASSERT_EQ(eventlog_test::report("A", {EVENTLOG_AUDIT_FAILURE, 2, 4, {}, ""}), 0u);
    if (ntsys::testing::can_drop_privileges())
        ASSERT_EQ(ntsys::testing::run_unprivileged([] {
                      return int(eventlog_test::report("A", {EVENTLOG_INFORMATION_TYPE, 2, 5, {}, ""}));
                  }),
                  0);
    else
        GTEST_SKIP() << "needs root to write as another user";
    HANDLE log = OpenEventLogA(nullptr, "Application");
    ASSERT_TRUE(NtsysSetEventLogFilter(log, &GetParam().filter)) << GetLastError();
    DWORD error = 0;
    std::vector<DWORD> ids;
    for (const auto& record : eventlog_test::read_all(log, EVENTLOG_BACKWARDS_READ, &error))
        ids.push_back(record.header.EventID);
    // An empty list alone could also come from a failed read. The end-of-file error shows that the
    // reading ran to the end, which matters for the cases that expect no ids.
    EXPECT_EQ(error, DWORD(ERROR_HANDLE_EOF));
    EXPECT_EQ(ids, GetParam().ids);
    CloseEventLog(log);
}

// Fields says which members count. A mask of 0 with NTSYS_FILTER_TYPES set is therefore a filter
// that matches nothing, not the absence of one.
NTSYS_EVENTLOG_FILTER types(WORD mask) {
    NTSYS_EVENTLOG_FILTER filter{};
    filter.Fields = NTSYS_FILTER_TYPES;
    filter.EventTypes = mask;
    return filter;
}

// Members whose bit is not in `field` are ignored: the user cases pass category 0 and still find
// entry 5, whose category is 2. Bits can be joined, and an entry must then match all of them.
NTSYS_EVENTLOG_FILTER with(DWORD field, WORD category, LPCSTR user, LPCSTR computer) {
    NTSYS_EVENTLOG_FILTER filter{};
    filter.Fields = field;
    filter.EventCategory = category;
    filter.User = user;
    filter.Computer = computer;
    return filter;
}

// This runs before any test, so a missing account must not be dereferenced here. The string is a
// constant at namespace level because the filter below keeps only its c_str() pointer.
const std::string nobody_sid =
    "S-1-5-21-" + std::to_string(::getpwnam("nobody") ? ::getpwnam("nobody")->pw_uid : 0);

// The ids follow from the five entries. Category 2 gives 5, 4, 2, and adding the user root removes
// 5, which another user wrote. EVENTLOG_SUCCESS is zero and has no bit of its own in a mask, so
// entry 3 comes with the information type.
INSTANTIATE_TEST_SUITE_P(
    Fields, EventLogFilter,
    ::testing::Values(
        FilterCase{"errors and warnings", types(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE), {2, 1}},
        FilterCase{"information takes success", types(EVENTLOG_INFORMATION_TYPE), {5, 3}},
        FilterCase{"failure audits", types(EVENTLOG_AUDIT_FAILURE), {4}},
        FilterCase{"no type at all", types(0), {}},
        FilterCase{"category", with(NTSYS_FILTER_CATEGORY, 2, nullptr, nullptr), {5, 4, 2}},
        FilterCase{"user by name", with(NTSYS_FILTER_USER, 0, "nobody", nullptr), {5}},
        FilterCase{"user by identifier", with(NTSYS_FILTER_USER, 0, nobody_sid.c_str(), nullptr), {5}},
        FilterCase{
            "computer in any case", with(NTSYS_FILTER_COMPUTER, 0, nullptr, "FILTERBOX"), {5, 4, 3, 2, 1}},
        FilterCase{"another computer", with(NTSYS_FILTER_COMPUTER, 0, nullptr, "elsewhere"), {}},
        FilterCase{"category and user together",
                   with(NTSYS_FILTER_CATEGORY | NTSYS_FILTER_USER, 2, "root", nullptr),
                   {4, 2}}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in these names: "errors and warnings"
        // becomes "errors_and_warnings". Two names that differ only in other characters would
        // collide.
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

} // namespace
