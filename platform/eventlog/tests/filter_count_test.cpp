// The counts the daemon keeps for each log, across overwriting and restarts, reads that the daemon
// filters, and many reads at once.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

using ntsys::testing::TestInstance;

namespace {

// Compares what the daemon answers through the event log API with what reads of the same log
// return. Each test runs on its own TestInstance, so record numbers begin at 1 and expected
// results can be written out. The count test sets counts_of, which asks the daemon, beside
// counts_read, which reads the log through, while the log overwrites entries and the daemon stops
// and starts. FilteredLog writes eight known entries and turns filtered reads into lists of record
// numbers. The last test forks processes that read one finished log together.
struct Counts {
    DWORD count = 0;
    DWORD oldest = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& counts) {
    return out << counts.count << " from " << counts.oldest;
}

// A failed call gives the largest DWORD in both fields, so a failure can't pass for an empty log,
// whose counts are {0, 0}.
Counts counts_of(const char* name) {
    HANDLE log = OpenEventLogA(nullptr, name);
    Counts counts;
    if (!log || !GetNumberOfEventLogRecords(log, &counts.count) ||
        !GetOldestEventLogRecord(log, &counts.oldest))
        counts = {0xFFFFFFFFu, 0xFFFFFFFFu};
    if (log)
        CloseEventLog(log);
    return counts;
}

// What the log's records say its counts are.
Counts counts_read(const char* name) {
    // The read must go forwards, because front() is taken as the oldest record. A log that can't
    // be opened also reads as empty here; the comparison still fails then, as counts_of gives its
    // failure value.
    auto records = eventlog_test::read_log(name, EVENTLOG_FORWARDS_READ);
    return {static_cast<DWORD>(records.size()), records.empty() ? 0u : records.front().header.RecordNumber};
}

TEST(LogCounts, FollowOverwritingAndSurviveRestartsAndALostCountTable) {
    TestInstance instance;
    EXPECT_EQ(counts_of("Application"), (Counts{0, 0}));
    ASSERT_EQ(eventlog_test::set_machine_dword(std::string(eventlog_test::eventlog_key) + "\\Application",
                                               "MaxSize", 16 * 1024),
              ERROR_SUCCESS);
    // The text alone is 120 * 200 = 24,000 bytes against a MaxSize of 16,384, so the first entries
    // can't all stay.
    for (DWORD id = 1; id <= 120; ++id)
        ASSERT_EQ(
            eventlog_test::report("Counter", {EVENTLOG_INFORMATION_TYPE, 0, id, {std::string(200, 'x')}, {}}),
            0u);
    Counts after_overwrite = counts_of("Application");
    EXPECT_GT(after_overwrite.oldest, 1u) << "the oldest entries made room";
    EXPECT_EQ(after_overwrite, counts_read("Application"));
    EXPECT_EQ(counts_of("System"), (Counts{0, 0})) << "each log has its own counts";

    instance.stop();
    ASSERT_TRUE(instance.start());
    EXPECT_EQ(counts_of("Application"), after_overwrite) << "kept across a restart";

    // A file whose count table went missing (as one from before it existed) is counted again.
    instance.stop();
    // The daemon is stopped while the table is dropped, and the connection is closed before it
    // starts again, so the two never work on the file together.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((instance.root() + "/eventlog.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE logs", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(instance.start());
    EXPECT_EQ(counts_of("Application"), after_overwrite);
    ASSERT_EQ(eventlog_test::report("Counter", {}), 0u);
    // Compared with a fresh read and not with fixed numbers, since the new entry may itself push
    // out older ones.
    EXPECT_EQ(counts_of("Application"), counts_read("Application"));
}

// Entries by id: 1-4 from "Alpha", 5-8 from "beta"; even ids are errors, odd ones information.
class FilteredLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken before the first report, so that a filter from m_start takes all eight entries and
        // one up to m_start - 1 takes none.
        m_start = static_cast<DWORD>(std::time(nullptr));
        for (DWORD id = 1; id <= 8; ++id) {
            WORD type = id % 2 == 0 ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
            // Entries 3 and 6 share event id 300, so the event ids by record number are 1, 2, 300,
            // 4, 5, 300, 7, 8. An expected list of record numbers therefore can't be mistaken for
            // a list of event ids.
            ASSERT_EQ(
                eventlog_test::report(id <= 4 ? "Alpha" : "beta", {type, 0, id % 3 == 0 ? 300 : id, {}, {}}),
                0u);
        }
        m_log = OpenEventLogA(nullptr, "Application");
        ASSERT_NE(m_log, nullptr);
    }
    void TearDown() override {
        // gtest calls TearDown even when an assertion in SetUp failed, and m_log may still be null
        // then.
        if (m_log)
            CloseEventLog(m_log);
    }
    // The record numbers a read through the filter gives, or the error as a one-element negative.
    std::vector<long long> records(DWORD flags, DWORD offset = 0) {
        std::vector<long long> numbers;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            DWORD read = 0, needed = 0;
            if (!ReadEventLogA(m_log, flags, offset, buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                               &needed)) {
                // Reaching the end after some records is the normal finish and adds nothing. With
                // no records, or on another error, the code goes in negated; it is widened first
                // because negating a DWORD would wrap to a large positive number.
                if (GetLastError() != ERROR_HANDLE_EOF || numbers.empty())
                    numbers.push_back(-static_cast<long long>(GetLastError()));
                return numbers;
            }
            for (const auto& record : ntsys::eventlog::parse_records(buffer.data(), read))
                numbers.push_back(record.header.RecordNumber);
            // A seek read names its own starting record, so repeating it would return the same
            // records for ever. Its expected result must fit in one buffer.
            if (flags & EVENTLOG_SEEK_READ)
                return numbers;
        }
    }

    TestInstance m_instance;
    DWORD m_start = 0;      // No entry was written before this second.
    HANDLE m_log = nullptr; // The Application log.
};

using Numbers = std::vector<long long>;
// Sequential reads go on from the position kept with the handle, so a result depends on what was
// read through m_log before.
constexpr DWORD backwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
constexpr DWORD forwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;

TEST_F(FilteredLog, EachFieldAndTheirCombinationChooseTheEntries) {
    struct Case {
        const char* what;
        // The first member says which of the others count. After it come source, type, event id,
        // and the first and last second of writing.
        NTSYS_EVENTLOG_FILTER filter;
        Numbers newest_first;
    };
    DWORD later = m_start + 3600;
    // Each list follows from the fixture: "beta" wrote 5-8 and errors are even, so both together
    // give {8, 6}. Event id 7 belongs to record 7 from "beta", so asking for it from "Alpha" finds
    // nothing.
    const Case cases[] = {
        {"source, without case", {NTSYS_FILTER_SOURCE, "ALPHA", 0, 0, 0, 0}, {4, 3, 2, 1}},
        {"type", {NTSYS_FILTER_TYPE, nullptr, EVENTLOG_ERROR_TYPE, 0, 0, 0}, {8, 6, 4, 2}},
        {"event id", {NTSYS_FILTER_EVENT_ID, nullptr, 0, 300, 0, 0}, {6, 3}},
        {"source and type",
         {NTSYS_FILTER_SOURCE | NTSYS_FILTER_TYPE, "beta", EVENTLOG_ERROR_TYPE, 0, 0, 0},
         {8, 6}},
        {"written since the start",
         {NTSYS_FILTER_WRITTEN_FROM, nullptr, 0, 0, m_start, 0},
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"written within the hour",
         {NTSYS_FILTER_WRITTEN_FROM | NTSYS_FILTER_WRITTEN_TO, nullptr, 0, 0, m_start, later},
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"written later", {NTSYS_FILTER_WRITTEN_FROM, nullptr, 0, 0, later, 0}, {-ERROR_HANDLE_EOF}},
        {"written before", {NTSYS_FILTER_WRITTEN_TO, nullptr, 0, 0, 0, m_start - 1}, {-ERROR_HANDLE_EOF}},
        {"unknown source", {NTSYS_FILTER_SOURCE, "Gamma", 0, 0, 0, 0}, {-ERROR_HANDLE_EOF}},
        {"each matches, together none",
         {NTSYS_FILTER_SOURCE | NTSYS_FILTER_EVENT_ID, "Alpha", 0, 7, 0, 0},
         {-ERROR_HANDLE_EOF}},
        {"no fields", {0, nullptr, 0, 0, 0, 0}, {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        // Each direction gets a new handle, because the previous read left the old one at its end.
        // The filter belongs to the handle and has to be set again.
        CloseEventLog(m_log);
        m_log = OpenEventLogA(nullptr, "Application");
        ASSERT_TRUE(NtsysSetEventLogFilter(m_log, &c.filter)) << c.what;
        EXPECT_EQ(records(backwards), c.newest_first) << c.what;
        CloseEventLog(m_log);
        m_log = OpenEventLogA(nullptr, "Application");
        ASSERT_TRUE(NtsysSetEventLogFilter(m_log, &c.filter)) << c.what;
        // A list holding just an error code is the same reversed, so the cases without a match
        // need no special treatment.
        Numbers oldest_first(c.newest_first.rbegin(), c.newest_first.rend());
        EXPECT_EQ(records(forwards), oldest_first) << c.what;
    }
}

TEST_F(FilteredLog, SeeksNeedTheirRecordAndSequentialReadsGoOnFromTheLastReturned) {
    NTSYS_EVENTLOG_FILTER errors{NTSYS_FILTER_TYPE, nullptr, EVENTLOG_ERROR_TYPE, 0, 0, 0};
    ASSERT_TRUE(NtsysSetEventLogFilter(m_log, &errors));
    EXPECT_EQ(records(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 3), (Numbers{4, 6, 8}))
        << "a record that the filter skips may still be sought";
    EXPECT_EQ(records(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 9), (Numbers{-ERROR_INVALID_PARAMETER}));
    // Record 5 is information, so the read starts there, skips it and returns the errors below it.
    EXPECT_EQ(records(EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 5), (Numbers{4, 2}));

    // These become records 9, which the filter takes, and 10, which it skips.
    ASSERT_EQ(eventlog_test::report("Alpha", {EVENTLOG_ERROR_TYPE, 0, 9, {}, {}}), 0u);
    ASSERT_EQ(eventlog_test::report("Alpha", {EVENTLOG_INFORMATION_TYPE, 0, 10, {}, {}}), 0u);
    EXPECT_EQ(records(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 8), (Numbers{8, 9}));
    EXPECT_EQ(records(forwards), (Numbers{-ERROR_HANDLE_EOF})) << "the skipped newest entry is not shown";

    ASSERT_TRUE(NtsysSetEventLogFilter(m_log, nullptr));
    // The position is still at 9, the last record returned, although the read before had to pass
    // over 10. Going backwards therefore starts at 8, and setting a filter doesn't move the
    // position.
    EXPECT_EQ(records(backwards), (Numbers{8, 7, 6, 5, 4, 3, 2, 1})) << "a null filter takes every entry";
}

TEST_F(FilteredLog, RefusesBadHandlesAndASourceFieldWithoutText) {
    NTSYS_EVENTLOG_FILTER no_text{NTSYS_FILTER_SOURCE, nullptr, 0, 0, 0, 0};
    EXPECT_FALSE(NtsysSetEventLogFilter(m_log, &no_text));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // With no fields chosen the filter itself is valid, which leaves the handle as the reason for
    // the refusals below.
    NTSYS_EVENTLOG_FILTER any{};
    EXPECT_FALSE(NtsysSetEventLogFilter(reinterpret_cast<HANDLE>(0x1234), &any));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    HANDLE source = RegisterEventSourceA(nullptr, "Alpha");
    EXPECT_FALSE(NtsysSetEventLogFilter(source, &any)) << "a source handle reads nothing";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    DeregisterEventSource(source);
}

// More readers at once than the daemon keeps links for: each still reads the whole log.
TEST(ManyReaders, EachReadsTheWholeLogWhileOthersRead) {
    TestInstance instance;
    // All entries are written before the first fork, so each reader can expect exactly 150.
    for (DWORD id = 1; id <= 150; ++id)
        ASSERT_EQ(eventlog_test::report("Reader", {EVENTLOG_INFORMATION_TYPE, 0, id, {"entry"}, {}}), 0u);
    std::vector<pid_t> readers;
    for (int i = 0; i < 24; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            for (int round = 0; round < 5; ++round) {
                DWORD direction = round % 2 == 0 ? EVENTLOG_BACKWARDS_READ : EVENTLOG_FORWARDS_READ;
                // read_log returns an empty or shortened list after an error, so a failed open or
                // read ends here as well.
                if (eventlog_test::read_log("Application", direction).size() != 150)
                    std::_Exit(1);
            }
            // _Exit leaves without running destructors or exit handlers, so the child doesn't tear
            // down its copy of the parent's TestInstance.
            std::_Exit(0);
        }
        readers.push_back(child);
    }
    int failed = 0;
    bool all_ended = ntsys::testing::wait_until(
        [&] {
            // The condition may run many times: WNOHANG gives 0 for a child still running, and a
            // reaped one is set to -1 so that it is neither waited for nor counted twice. Death by
            // a signal counts as a failure.
            for (pid_t& reader : readers) {
                int status = 0;
                if (reader > 0 && ::waitpid(reader, &status, WNOHANG) == reader) {
                    failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
                    reader = -1;
                }
            }
            return std::all_of(readers.begin(), readers.end(), [](pid_t reader) { return reader < 0; });
        },
        std::chrono::seconds(60));
    // After a timeout the remaining children are killed and reaped, so none outlives the test.
    // They show up in all_ended and not in failed.
    for (pid_t reader : readers) {
        if (reader > 0) {
            ::kill(reader, SIGKILL);
            ::waitpid(reader, nullptr, 0);
        }
    }
    EXPECT_TRUE(all_ended) << "a reader hung";
    EXPECT_EQ(failed, 0) << "readers that saw less than the whole log";
}

} // namespace
