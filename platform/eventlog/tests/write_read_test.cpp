// Entries written through ReportEventA come back through ReadEventLogA exactly as written, from
// any user, and the writing functions check their arguments as the platform does.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>

using eventlog_test::Entry;
using ntsys::testing::TestInstance;

namespace {

// Writes entries through the event log functions and compares what is read back, field by field,
// with what went in. RoundTrip runs once per RoundTripCase, each time on a new instance whose log
// holds just that one entry. The EventLogWrite tests cover the edges: rejected arguments and their
// error codes, which computer names count as local, and a write by an unprivileged user. Error
// codes are read straight after the call that failed, since a later call may replace them.
struct RoundTripCase {
    const char* name;
    Entry entry;
};

// Numbers from 1, so a count of 99 gives "insert 1" to "insert 99" and a lost or swapped string
// shows up by its text.
std::vector<std::string> numbered_strings(int count) {
    std::vector<std::string> strings;
    for (int i = 1; i <= count; ++i)
        strings.push_back("insert " + std::to_string(i));
    return strings;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadsBackWhatWasWritten) {
    // The name is given in lower case, while the record is expected to carry it in capitals as
    // LOGBOX.
    TestInstance instance({"--computer-name", "logbox"});
    const Entry& entry = GetParam().entry;
    // Brackets the write between two clock readings. Times are in whole seconds and often equal,
    // so the comparisons below include both ends.
    auto before = static_cast<DWORD>(std::time(nullptr));
    ASSERT_EQ(eventlog_test::report("RoundTripSource", entry), ERROR_SUCCESS);
    auto after = static_cast<DWORD>(std::time(nullptr));

    auto records = eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ);
    // Stops the test here if the entry is missing, since records[0] is used right after.
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    const EVENTLOGRECORD& header = record.header;
    EXPECT_EQ(header.Reserved, NTSYS_EVENTLOG_SIGNATURE);
    EXPECT_EQ(header.RecordNumber, 1u);
    EXPECT_EQ(header.EventType, entry.type);
    EXPECT_EQ(header.EventCategory, entry.category);
    EXPECT_EQ(header.EventID, entry.id);
    EXPECT_EQ(header.NumStrings, entry.strings.size());
    EXPECT_EQ(record.strings, entry.strings);
    EXPECT_EQ(record.data, entry.data);
    EXPECT_EQ(record.source, "RoundTripSource");
    EXPECT_EQ(record.computer, "LOGBOX");
    // The entry was written without changing user, so the SID in the record must map back to this
    // process's own uid.
    EXPECT_EQ(ntsys::eventlog::uid_of_sid(record.user_sid), static_cast<long long>(::getuid()));
    EXPECT_GE(header.TimeGenerated, before);
    EXPECT_LE(header.TimeGenerated, after);
    EXPECT_GE(header.TimeWritten, header.TimeGenerated);
    // Records are padded to a multiple of four bytes. The case with 15 bytes of data and the one
    // with a single byte make the padding matter.
    EXPECT_EQ(header.Length % 4, 0u);
}

// The cases cover empty lists, many strings, multi-byte text and the largest category and ID. The
// binary data passes its length of 6 explicitly, because a plain literal starting with a zero byte
// would become an empty string.
INSTANTIATE_TEST_SUITE_P(
    Entries, RoundTrip,
    ::testing::Values(
        RoundTripCase{"NoStringsNoData", {EVENTLOG_INFORMATION_TYPE, 0, 1, {}, {}}},
        RoundTripCase{
            "OneStringFifteenBytes",
            {EVENTLOG_ERROR_TYPE, 0, 0x40000002u, {"Source: a.b\r\nError Number: 5"}, "Error Number: 5"}},
        RoundTripCase{"NinetyNineStrings", {EVENTLOG_WARNING_TYPE, 7, 99, numbered_strings(99), "x"}},
        RoundTripCase{
            "NonAsciiText",
            {EVENTLOG_AUDIT_SUCCESS, 3, 0xC0000010u, {"Grüße aus Köln", "日本語のテキスト", "✓"}, {}}},
        RoundTripCase{"BinaryDataWithZeros",
                      {EVENTLOG_AUDIT_FAILURE,
                       0xFFFF,
                       0xFFFFFFFFu,
                       {"", "after an empty one"},
                       std::string("\0\x01\xff\0\0\x7f", 6)}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(EventLogWrite, ChecksArgumentsAsThePlatformDoes) {
    TestInstance instance;
    HANDLE source = RegisterEventSourceA(nullptr, "Checks");
    ASSERT_NE(source, nullptr);
    // With a count of 2 the call reaches the null entry and must fail; with a count of 1, as in
    // the successful write at the end, only "one" is used.
    LPCSTR strings[] = {"one", nullptr};
    char data[4] = {};
    // Not null, but never returned by any open call, so it tests handle lookup rather than a null
    // check.
    HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
    // Each case pairs a call with the error it must leave: 6 is ERROR_INVALID_HANDLE and 87 is
    // ERROR_INVALID_PARAMETER.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"unknown handle", [&] { return ReportEventA(bogus, 4, 0, 1, nullptr, 0, 0, nullptr, nullptr); }, 6},
        {"null handle", [&] { return ReportEventA(nullptr, 4, 0, 1, nullptr, 0, 0, nullptr, nullptr); }, 6},
        {"strings missing", [&] { return ReportEventA(source, 4, 0, 1, nullptr, 1, 0, nullptr, nullptr); },
         87},
        {"a null string", [&] { return ReportEventA(source, 4, 0, 1, nullptr, 2, 0, strings, nullptr); }, 87},
        {"data missing", [&] { return ReportEventA(source, 4, 0, 1, nullptr, 0, 4, nullptr, nullptr); }, 87},
        {"deregister unknown", [&] { return DeregisterEventSource(bogus); }, 6},
        {"read through a source handle",
         [&] {
             // The buffer of 4 bytes is too small for any record, so getting error 6 shows that
             // the kind of handle is judged before the buffer size.
             DWORD read, needed;
             return ReadEventLogA(source, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, data, 4,
                                  &read, &needed);
         },
         6},
        {"no source name", [&] { return RegisterEventSourceA(nullptr, nullptr) != nullptr; }, 87},
    };
    for (const auto& c : cases) {
        // Clears the code left by the previous case, so a call that fails without setting an error
        // can't pass on an old value.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Uses the same handle after all the rejected calls, showing that none of them closed or
    // damaged it.
    EXPECT_TRUE(ReportEventA(source, 4, 0, 1, nullptr, 1, 4, strings, data)) << "the source still writes";
    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_FALSE(DeregisterEventSource(source)) << "a handle closes once";
    EXPECT_EQ(GetLastError(), 6u);
}

TEST(EventLogWrite, LocalNamesWriteHereAndOtherComputersFailFast) {
    TestInstance instance({"--computer-name", "logbox"});
    // An empty name, either letter case and a leading pair of backslashes must all be recognised
    // as this computer.
    for (const char* local : {"", "LOGBOX", "logbox", "\\\\LogBox"}) {
        HANDLE source = RegisterEventSourceA(local, "Names");
        EXPECT_NE(source, nullptr) << local;
        if (source)
            DeregisterEventSource(source);
    }
    // One clock covers both failing calls, so together they must finish within a second.
    auto start = std::chrono::steady_clock::now();
    // A name no computer can have reaches nothing, without asking the network.
    EXPECT_EQ(RegisterEventSourceA("\\\\no where", "Names"), nullptr);
    // 53 is ERROR_BAD_NETPATH, expected alike from registering a source and from opening a log.
    EXPECT_EQ(GetLastError(), 53u);
    EXPECT_EQ(OpenEventLogA("no where", "Application"), nullptr);
    EXPECT_EQ(GetLastError(), 53u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(EventLogWrite, NonAdministratorWritesAndReadsTheApplicationLog) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    // The return value tells the failures apart: 10 when the write was refused, 11 when the entry
    // did not read back as the only one with its text intact.
    int code = ntsys::testing::run_unprivileged([] {
        if (eventlog_test::report("Visitor", {EVENTLOG_WARNING_TYPE, 2, 77, {"from nobody"}, "raw"}) != 0)
            return 10;
        auto records = eventlog_test::read_log("Application", EVENTLOG_BACKWARDS_READ);
        return records.size() == 1 && records[0].strings == std::vector<std::string>{"from nobody"} ? 0 : 11;
    });
    ASSERT_EQ(code, 0);
    // Reads again as root, outside the unprivileged call, and compares the stored SID with the uid
    // of nobody.
    auto records = eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ntsys::eventlog::uid_of_sid(records[0].user_sid),
              static_cast<long long>(::getpwnam("nobody")->pw_uid))
        << "the writer is the connection's user, not the caller's word";
}

} // namespace
