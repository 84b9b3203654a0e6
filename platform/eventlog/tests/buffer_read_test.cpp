// ReadEventLogA's buffer-size protocol, its directions and seeking, and the log's counts.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

using ntsys::testing::TestInstance;

namespace {

// A read needs both a mode and a direction; the seek test shows that a mode alone is refused.
constexpr DWORD forwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD backwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;

// A log with entries whose event ids are 1 to count.
class FilledLog : public ::testing::Test {
  protected:
    // The handle is opened after the writing. A failed ASSERT returns from this helper only, not
    // from the test that called it, so m_log may still be null when TearDown runs.
    void fill(DWORD count) {
        for (DWORD id = 1; id <= count; ++id)
            ASSERT_EQ(eventlog_test::report("Reader", {EVENTLOG_INFORMATION_TYPE, 0, id, {"entry"}, {}}), 0u);
        m_log = OpenEventLogA(nullptr, "Application");
        ASSERT_NE(m_log, nullptr);
    }
    void TearDown() override {
        if (m_log)
            CloseEventLog(m_log);
    }
    // Reads with a roomy buffer; the ids of the records, or the error as a one-element negative id.
    std::vector<long long> ids(DWORD flags, DWORD offset = 0) {
        // 65536 bytes hold all the small entries a test here writes, so one call reads to the end
        // of the log.
        std::vector<char> buffer(1 << 16);
        DWORD read = 0, needed = 0;
        if (!ReadEventLogA(m_log, flags, offset, buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                           &needed))
            return {-static_cast<long long>(GetLastError())};
        std::vector<long long> ids;
        for (const auto& record : ntsys::eventlog::parse_records(buffer.data(), read))
            ids.push_back(record.header.EventID);
        return ids;
    }

    // gtest builds a new fixture for each test, so record numbers start at 1 and match the event
    // ids that fill writes. Members are destroyed after TearDown, so the log is closed while the
    // instance still exists.
    TestInstance m_instance;
    HANDLE m_log = nullptr; // The Application log, once filled.
};

using Ids = std::vector<long long>;

TEST_F(FilledLog, TooSmallABufferTellsTheSizeThenTheSameReadSucceeds) {
    fill(2);
    char small[16];
    // 99 is a value the call must replace: the check for 0 below would prove nothing had it
    // started at 0.
    DWORD read = 99, needed = 0;
    EXPECT_FALSE(ReadEventLogA(m_log, forwards, 0, small, sizeof small, &read, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(read, 0u);
    ASSERT_GT(needed, sizeof(EVENTLOGRECORD));

    // The size asked for is that of the next record alone, so this buffer has no room for the
    // second entry.
    std::vector<char> exact(needed);
    ASSERT_TRUE(ReadEventLogA(m_log, forwards, 0, exact.data(), needed, &read, &needed));
    EXPECT_EQ(read, exact.size()) << "exactly one record fits";
    auto records = ntsys::eventlog::parse_records(exact.data(), read);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header.EventID, 1u) << "the refused read did not move the position";
    // With a single record read, its last four bytes are also the last four of the buffer, and its
    // length equals the bytes read.
    DWORD trailing;
    std::memcpy(&trailing, exact.data() + read - sizeof trailing, sizeof trailing);
    EXPECT_EQ(trailing, read) << "the record ends with its length";

    EXPECT_EQ(ids(forwards), Ids{2});
    EXPECT_EQ(ids(forwards), Ids{-ERROR_HANDLE_EOF});
}

TEST_F(FilledLog, SeveralRecordsComeInOneCall) {
    fill(5);
    EXPECT_EQ(ids(forwards), (Ids{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids(forwards), Ids{-ERROR_HANDLE_EOF});
}

TEST_F(FilledLog, ReadsBackwardsAndSeeks) {
    fill(5);
    // On a fresh handle the first backwards read starts at the newest entry, not at a position
    // before the first.
    EXPECT_EQ(ids(backwards), (Ids{5, 4, 3, 2, 1}));
    EXPECT_EQ(ids(backwards), Ids{-ERROR_HANDLE_EOF});
    // The handle stands at its end here, yet a seek starts from the record number given, and that
    // record is included: 3 forwards gives 3, 4, 5, and 2 backwards gives 2, 1.
    EXPECT_EQ(ids(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 3), (Ids{3, 4, 5}));
    EXPECT_EQ(ids(EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 2), (Ids{2, 1}));
    // Neither 99 nor 0 numbers a record in a log of five, and this is an error rather than an end
    // of file.
    EXPECT_EQ(ids(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 99), Ids{-ERROR_INVALID_PARAMETER});
    EXPECT_EQ(ids(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 0), Ids{-ERROR_INVALID_PARAMETER});
    EXPECT_EQ(ids(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ),
              Ids{-ERROR_INVALID_PARAMETER});
    EXPECT_EQ(ids(EVENTLOG_SEQUENTIAL_READ), Ids{-ERROR_INVALID_PARAMETER}) << "a direction is needed";
}

TEST_F(FilledLog, SequentialReadContinuesAfterASeekAndSeesNewEntries) {
    fill(3);
    std::vector<char> buffer(1 << 16);
    DWORD read = 0, needed = 0;
    // A buffer for one record makes the seek read return just record 2.
    ASSERT_FALSE(ReadEventLogA(m_log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 2, buffer.data(), 1, &read,
                               &needed));
    ASSERT_TRUE(ReadEventLogA(m_log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 2, buffer.data(), needed,
                              &read, &needed));
    // The seek left the position just after record 2, so a sequential read goes on with 3 and then
    // stands at the end.
    EXPECT_EQ(ids(forwards), Ids{3});
    ASSERT_EQ(eventlog_test::report("Reader", {EVENTLOG_INFORMATION_TYPE, 0, 4, {}, {}}), 0u);
    EXPECT_EQ(ids(forwards), Ids{4}) << "a reader at the end sees what is written later";
}

TEST_F(FilledLog, CountsAndOldestRecord) {
    // This handle is opened and closed before fill, which opens the one that the fixture closes.
    HANDLE empty = OpenEventLogA(nullptr, "Application");
    DWORD count = 99, oldest = 99;
    ASSERT_TRUE(GetNumberOfEventLogRecords(empty, &count));
    EXPECT_EQ(count, 0u);
    CloseEventLog(empty);
    fill(4);
    ASSERT_TRUE(GetNumberOfEventLogRecords(m_log, &count));
    ASSERT_TRUE(GetOldestEventLogRecord(m_log, &oldest));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(oldest, 1u);
    EXPECT_FALSE(GetNumberOfEventLogRecords(reinterpret_cast<HANDLE>(0x99), &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

} // namespace
